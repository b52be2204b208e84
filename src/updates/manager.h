// The update manager: when update checks run and what the person is told about them.
//
// The update thread checks once right after start-up and then every 6 hours, counted from the end
// of one check to the start of the next; such a check shows only an installed update. "Check for
// Updates…" in the menus starts an interactive check, which also tells that KELU is up to date or
// that the check failed. A check that installs an update enables "Restart to Update" and posts
// "Update ready". Failures are never shown beyond that one notification; the development trace
// ("updates") lists them.
//
// Checks are not serialized: any number may run at once, each with its own updater.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "native/native.h"
#include "updates/updater.h"

namespace kelu::updates {

inline constexpr std::chrono::seconds default_check_interval{6 * 60 * 60};

// What the manager needs from the application.
struct environment {
    // The updater's settings: endpoints, public key, running version and, for development and
    // tests, the extra certificate file and the bundle to replace.
    settings updater;
    // Enables "Restart to Update"; called on the check's thread. Nothing disables it again.
    std::function<void()> enable_restart_item;
    // Posts a notification with an empty link.
    std::function<void(std::string_view id, std::string_view title, std::string_view body)> notify =
        [](std::string_view id, std::string_view title, std::string_view body) {
            native::show_notification(id, title, body, "");
        };
    // The wait from the end of one check of the update thread to the start of the next; only the
    // development program shortens it, for tests.
    std::chrono::seconds check_interval = default_check_interval;
};

// Keeps the environment for the rest of the process and starts the update thread, which runs
// background checks for ever. Returns at once; the error is the system's when the thread cannot be
// started. Called once, at the end of start-up.
std::expected<void, std::string> start(environment env);

// Starts one check on a blocking worker, with the environment start kept, and returns at once.
// Any thread. Does nothing before start.
void check_in_background(bool interactive);

// One check, from making the updater to the notification; blocks until it is done.
void check(const environment& env, bool interactive);

} // namespace kelu::updates
