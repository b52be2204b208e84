// Running work on the main thread, where GTK, WebKit and every window live.
// post_to_main may be called from any thread; it queues the work on the default main context
// and returns at once. Work posted from one thread runs in the order it was posted.
#pragma once

#include <functional>

namespace kelu::platform {

void post_to_main(std::function<void()> work);

// True on the thread that owns the default main context (the thread running the event loop).
bool on_main_thread();

} // namespace kelu::platform
