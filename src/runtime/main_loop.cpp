/*
 * Wraps work in heap objects that GLib sources carry, runs it under guarded, and frees it through
 * each source's destroy callback. A timed source shares a counter holding its source number with
 * its timer handle; the destroy callback zeroes that counter, so the handle can tell whether the
 * source still exists before removing it.
 */
#include "runtime/main_loop.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <glib.h>

#include "runtime/guard.h"

namespace kelu::runtime {

namespace {

using task = std::function<void()>;

void free_task(gpointer data) {
    std::unique_ptr<task> done(static_cast<task*>(data));
}

// Returning G_SOURCE_REMOVE makes the work run once; GLib then calls free_task.
gboolean run_once(gpointer data) {
    guarded(*static_cast<task*>(data));
    return G_SOURCE_REMOVE;
}

struct timed_task {
    task work;
    std::shared_ptr<unsigned> source;
};

// Runs when GLib lets go of the source, after a one-shot run or on g_source_remove, so active()
// turns false at that moment.
void free_timed_task(gpointer data) {
    std::unique_ptr<timed_task> done(static_cast<timed_task*>(data));
    *done->source = 0;
}

gboolean run_timed_once(gpointer data) {
    guarded(static_cast<timed_task*>(data)->work);
    return G_SOURCE_REMOVE;
}

gboolean run_timed_again(gpointer data) {
    guarded(static_cast<timed_task*>(data)->work);
    return G_SOURCE_CONTINUE;
}

std::shared_ptr<unsigned> add_timeout(std::chrono::milliseconds delay, task work, GSourceFunc run) {
    auto source = std::make_shared<unsigned>(0);
    // A negative delay becomes 0: -5 ms fires as soon as the loop gets to it.
    auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
    *source = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, run,
                                 std::make_unique<timed_task>(std::move(work), source).release(),
                                 &free_timed_task);
    return source;
}

} // namespace

void post_to_main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_once,
                    std::make_unique<task>(std::move(work)).release(), &free_task);
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

timer::timer(timer&& other) noexcept : source_(std::move(other.source_)) {}

timer& timer::operator=(timer&& other) noexcept {
    if (this != &other) {
        cancel();
        source_ = std::move(other.source_);
    }
    return *this;
}

timer::~timer() {
    cancel();
}

void timer::cancel() {
    // A number of 0 means GLib has already dropped the source, so removing it again is skipped.
    if (source_ && *source_ != 0) {
        g_source_remove(*source_); // clears *source_ through free_timed_task
    }
    source_.reset();
}

timer after(std::chrono::milliseconds delay, std::function<void()> work) {
    return timer(add_timeout(delay, std::move(work), &run_timed_once));
}

timer every(std::chrono::milliseconds interval, std::function<void()> work) {
    return timer(add_timeout(interval, std::move(work), &run_timed_again));
}

} // namespace kelu::runtime
