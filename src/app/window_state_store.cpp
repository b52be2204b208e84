/*
 * Connects the pure window-state code to the file system and to the platform window. Restore reads
 * the file under the user's configuration folder, parses it, collects the monitor areas and
 * applies the resulting plan step by step. Save snapshots the window, serializes it and writes it
 * to the same file. Both take the path from state_file, so they always agree on it.
 */
#include "app/window_state_store.h"

#include <filesystem>

#include <glib.h>

#include "app/window_state.h"
#include "runtime/files.h"

namespace kelu::app {

namespace {

std::filesystem::path state_file(const std::string& identifier) {
    // For example <user config dir>/<identifier>/window-state.json, with the identifier used as
    // one folder name.
    return std::filesystem::path(g_get_user_config_dir()) / identifier / "window-state.json";
}

} // namespace

void restore_window_state(platform::web_window& window, const std::string& identifier) {
    std::optional<window_state> saved;
    // When no text is read, or the text does not parse, saved stays empty and plan_restore gives
    // the defaults.
    if (auto text = runtime::read_file(state_file(identifier), 64 * 1024)) {
        saved = parse_window_state(*text);
    }
    std::vector<rect> monitors;
    for (const platform::monitor_area& area : platform::monitor_areas()) {
        monitors.push_back({area.x, area.y, area.width, area.height});
    }
    restore_plan plan = plan_restore(saved, monitors, platform::windows_can_position_themselves());
    // Decoration, position and size are set before maximize and full screen, and the window is
    // shown only after all of them.
    window.set_decorated(plan.decorated);
    if (plan.position) {
        window.move_to(plan.position->first, plan.position->second);
    }
    if (plan.size) {
        window.resize_to(plan.size->first, plan.size->second);
    }
    if (plan.maximize) {
        window.maximize();
    }
    if (plan.fullscreen) {
        window.enter_fullscreen();
    }
    // Restoring never hides: a window saved hidden appears as created, just not focused.
    if (plan.show_and_focus) {
        window.show();
    } else {
        window.show_unfocused();
    }
}

void save_window_state(const platform::web_window& window, const std::string& identifier) {
    platform::window_snapshot now = window.snapshot();
    window_state state{
        .normal = {now.x, now.y, now.width, now.height},
        .maximized = now.maximized,
        .visible = now.visible,
        .decorated = now.decorated,
        .fullscreen = now.fullscreen,
    };
    std::filesystem::path file = state_file(identifier);
    std::error_code ignored;
    // A failure here is ignored; the write below then fails too, and passing nullptr as its error
    // discards that failure.
    std::filesystem::create_directories(file.parent_path(), ignored);
    // Written to a temporary file and renamed over the old one: a crash never leaves half a file.
    std::string text = serialize_window_state(state);
    g_file_set_contents(file.c_str(), text.c_str(), static_cast<gssize>(text.size()), nullptr);
}

} // namespace kelu::app
