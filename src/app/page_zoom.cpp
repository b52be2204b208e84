/*
 * Keeps the chosen page zoom as decimal text in a page-zoom file inside the user configuration
 * folder, under the identifier. Loading falls back to 1.0 for a missing or malformed file and
 * always passes the level through shell::usable_zoom_level. Saving creates the folder and only
 * traces failures.
 */
#include "app/page_zoom.h"

#include <charconv>
#include <filesystem>

#include <glib.h>

#include "runtime/files.h"
#include "runtime/trace.h"
#include "shell/menu.h"

namespace kelu::app {

namespace {

std::filesystem::path zoom_file(const std::string& identifier) {
    return std::filesystem::path(g_get_user_config_dir()) / identifier / "page-zoom";
}

} // namespace

double load_page_zoom(const std::string& identifier) {
    auto text = runtime::read_file(zoom_file(identifier), 64);
    double level = 1.0;
    if (text) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), level);
        // Trailing text also fails: a hand-edited "1.25\n" gives 1.0, not 1.25.
        if (error != std::errc{} || end != text->data() + text->size()) {
            level = 1.0;
        }
    }
    return shell::usable_zoom_level(level);
}

void save_page_zoom(const std::string& identifier, double level) {
    std::filesystem::path file = zoom_file(identifier);
    std::error_code ignored;
    // A failure to create the folder is ignored here; the write that follows then fails and is
    // traced.
    std::filesystem::create_directories(file.parent_path(), ignored);
    char text[32];
    // to_chars writes the shortest text that reads back as the same level, with no newline, so
    // load_page_zoom parses all of it.
    auto [end, error] = std::to_chars(text, text + sizeof text, level);
    g_autoptr(GError) failure = nullptr;
    if (error != std::errc{} || !g_file_set_contents(file.c_str(), text, end - text, &failure)) {
        runtime::trace("zoom",
                       "cannot keep the page zoom" +
                           std::string(failure ? ": " + std::string(failure->message) : ""));
    }
}

} // namespace kelu::app
