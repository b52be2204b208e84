// Threads that the application starts itself: the start-up thread with a large stack, and
// detached background threads. A thread that cannot be started is reported to the caller as the
// system's error text; nothing here ends the process.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace kelu::runtime {

// Runs work on a new thread with the given stack size and name, and waits for it to end.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          std::function<void()> work);

// Starts work on a new detached thread and returns at once.
std::expected<void, std::string> spawn_detached(std::function<void()> work);

} // namespace kelu::runtime
