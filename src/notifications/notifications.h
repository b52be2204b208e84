// The application's side of notifications and the launcher badge: the page commands notify,
// remove_notification, the two permission queries, open_notification_settings and set_badge;
// the route a banner click takes; and the once-per-version notice about blocked notifications.
//
// notify, remove_notification and set_badge run on the main thread (page commands) and never
// wait for the desktop. The permission queries block and run on blocking workers only. The click
// callback runs on the main thread. Failures are dropped, except a failed badge change, whose text
// the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "notifications/decisions.h"

typedef struct _GtkWindow GtkWindow;

namespace kelu::notifications {

// What a banner click needs from the application, set once by start-up before the native module
// is set up. Until then clicks are ignored.
struct click_targets {
    std::function<void()> restart;                   // restart into the installed version
    std::function<void(std::string script)> in_main; // bring the main window forward, run script
    site_origins site;                               // whose pages receive clicks
};
void set_click_targets(click_targets targets);

void notify(std::string_view id, std::string_view title, std::string_view body,
            const std::optional<std::string>& url);
void remove_notification(std::string_view id);

// Blocking: "default", "denied" or "granted".
std::string notification_permission();
// Blocking: "denied" or "granted".
std::string request_notification_permission();
void open_notification_settings();

// Shows the count on the launcher entry, or removes it; the error is the page's answer.
std::expected<void, std::string> set_badge(std::int64_t count);

// Reveals a file in the file manager (its folder opens with the file selected).
void reveal_file(const std::string& path);

// Starts the notice thread: about 4 seconds after start-up, when notifications are blocked and the
// notice was not shown for this version, it brings the main window forward and shows the notice
// over it. show_main_window runs on the main thread and returns that window, the notice's parent
// (nullptr when there is none). The notice offers the desktop's notification settings only where
// they are installed and a notification server runs; without a server it says so instead.
std::expected<void, std::string>
notice_blocked_notifications(std::function<GtkWindow*()> show_main_window);

} // namespace kelu::notifications

extern "C" void on_notification_click(const char* id, const char* url);
