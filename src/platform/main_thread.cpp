/*
 * Queues work as idle sources on the default GLib main context and tells whether the caller owns
 * that context.
 */
#include "platform/main_thread.h"

#include <memory>

#include <glib.h>

namespace kelu::platform {

void post_to_main(std::function<void()> work) {
    using task = std::function<void()>;
    // GLib takes the heap copy; returning G_SOURCE_REMOVE ends the source after one run, and the
    // destroy notify then deletes the task.
    auto owned = std::make_unique<task>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<task*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned.release(),
        [](gpointer data) { std::unique_ptr<task> done(static_cast<task*>(data)); });
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

} // namespace kelu::platform
