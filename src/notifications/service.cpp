/*
 * Shows and removes notifications through the native module, reports and requests notification
 * permission, sets the launcher badge over the session D-Bus, and reveals files in a file manager.
 * set_click_targets stores the targets under a mutex. on_notification_click is the C-linkage entry
 * for clicks: it reads a copy of the targets and routes each click by route_click to a restart, a
 * file reveal or a page script that runs through in_main. reveal_file asks a FileManager1 service
 * asynchronously and opens the file's folder when no bus or no answer is available.
 */
#include <filesystem>
#include <limits>
#include <mutex>

#include <gio/gio.h>

#include "build_settings.h"
#include "native/kelu_native.h"
#include "native/native.h"
#include "notifications/decisions.h"
#include "notifications/notifications.h"
#include "platform/application.h"
#include "runtime/guard.h"

namespace kelu::notifications {

namespace {

// Every access to targets takes this lock. current_targets returns a copy, so restart and in_main
// run without the lock held.
std::mutex targets_mutex;
std::optional<click_targets> targets; // APP for the click route

// Stays empty until set_click_targets is first called, and clicks are dropped until then.
std::optional<click_targets> current_targets() {
    std::lock_guard lock(targets_mutex);
    return targets;
}

// Texts from the module: a null pointer is the empty text, invalid UTF-8 becomes U+FFFD.
std::string lenient_text(const char* text) {
    return text ? native::c(text, std::numeric_limits<std::size_t>::max()) : std::string();
}

// The file's parent folder is turned into a URI and opened with the default handler.
void open_folder_of(const std::filesystem::path& file) {
    g_autoptr(GFile) folder = g_file_new_for_path(file.parent_path().c_str());
    g_autofree char* uri = g_file_get_uri(folder);
    platform::open_with_default_handler(uri);
}

} // namespace

void set_click_targets(click_targets value) {
    std::lock_guard lock(targets_mutex);
    targets = std::move(value);
}

void notify(std::string_view id, std::string_view title, std::string_view body,
            const std::optional<std::string>& url) {
    // A missing url is passed to the module as the empty text.
    native::show_notification(id, title, body, url.value_or(""));
}

void remove_notification(std::string_view id) {
    std::string safe_id = native::c(id, native::id_cap);
    kelu_notifications_remove(safe_id.c_str());
}

std::string notification_permission() {
    // permission_for_status turns the module's status into the text callers get.
    return std::string(permission_for_status(kelu_notifications_status()));
}

std::string request_notification_permission() {
    return std::string(permission_for_status(kelu_notifications_request()));
}

void open_notification_settings() {
    kelu_open_notification_settings();
}

std::expected<void, std::string> set_badge(std::int64_t count) {
    // An empty badge is sent as count 0 with count-visible false, so listeners hide the number
    // rather than show 0.
    std::optional<std::int64_t> badge = badge_for_count(count);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // On a failed connection g_bus_get_sync sets error, and its message becomes the result.
        return std::unexpected(std::string(error->message));
    }
    // Docks and panels read the count from the launcher entry of the application's desktop file.
    std::string app_uri = "application://" + std::string(build::identifier) + ".desktop";
    // The object path ends in the decimal g_str_hash of the application URI, so it is the same for
    // each launch of one build.
    std::string path =
        "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri.c_str()));
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(badge.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(badge.has_value()));
    // The destination is null, so the signal is broadcast to any listener on the bus.
    if (!g_dbus_connection_emit_signal(
            bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
            g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error)) {
        return std::unexpected(std::string(error->message));
    }
    return {};
}

void reveal_file(const std::string& path) {
    // Every step may fail (no path, a relative path whose working folder is gone, a file moved or
    // deleted): then there is nothing to show.
    if (path.empty()) {
        return;
    }
    // The error_code overloads report failures here instead of throwing.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return;
    }
    // canonical fails for a file that no longer exists, so a moved or deleted file ends here.
    std::filesystem::path file = std::filesystem::canonical(absolute, error);
    if (error || !std::filesystem::exists(file, error)) {
        return;
    }
    g_autoptr(GFile) location = g_file_new_for_path(file.c_str());
    g_autofree char* uri = g_file_get_uri(location);
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        open_folder_of(file);
        return;
    }
    // The null-terminated array fills the ^as part of the message, and the second argument is the
    // empty text.
    const char* uris[] = {uri, nullptr};
    // The path goes to the heap so it outlives this call; the reply callback adopts it in a
    // unique_ptr and frees it.
    auto* remembered = std::make_unique<std::filesystem::path>(file).release();
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> shown(static_cast<std::filesystem::path*>(data));
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) { // no file manager answers: open the folder that holds the file
                runtime::guarded(&open_folder_of, *shown);
            }
        },
        remembered);
}

namespace {

void route_notification_click(const char* raw_id, const char* raw_url) {
    std::string id = lenient_text(raw_id);
    std::string url = lenient_text(raw_url);
    // No click targets yet: the click does nothing.
    std::optional<click_targets> app = current_targets();
    if (!app) {
        return;
    }
    switch (route_click(id)) {
    case click_route::restart:
        if (app->restart) {
            app->restart();
        }
        return;
    case click_route::reveal_file:
        // Whatever follows download_prefix in the id is the path of the file to show.
        reveal_file(id.substr(download_prefix.size()));
        return;
    case click_route::page:
        if (app->in_main) {
            // page_route_script builds the script from the id, the URL and the site, and in_main
            // runs it.
            app->in_main(page_route_script(id, url, app->site));
        }
        return;
    }
}

} // namespace
} // namespace kelu::notifications

// Either pointer may be null or hold invalid UTF-8; lenient_text turns both into usable text.
extern "C" void on_notification_click(const char* id, const char* url) {
    kelu::runtime::guarded(&kelu::notifications::route_notification_click, id, url);
}
