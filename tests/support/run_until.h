// Runs the default main loop until a condition holds or a time limit passes, for tests whose
// subject answers through the main loop (timers, posted work, D-Bus replies, web views).
#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace kelu::test {

// True when the condition came true within the limit.
inline bool run_until(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Wakes at least every 10 ms, so a condition changed by another thread is seen too.
        GSource* wake = g_timeout_source_new(10);
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return true;
}

// Runs the main loop for a while, for checks that something does not happen.
inline void run_for(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    run_until([&] { return std::chrono::steady_clock::now() >= until; }, duration * 2);
}

} // namespace kelu::test
