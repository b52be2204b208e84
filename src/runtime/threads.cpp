/*
 * Starts POSIX threads that each own a heap copy of their job, run it under guarded and delete it
 * when it ends. start makes a joinable thread; the public calls then either join it or detach it.
 */
#include "runtime/threads.h"

#include <cstring>
#include <memory>
#include <pthread.h>

#include "runtime/guard.h"

namespace kelu::runtime {

namespace {

using job = std::function<void()>;

void* run_job(void* data) {
    std::unique_ptr<job> owned(static_cast<job*>(data));
    guarded(*owned);
    return nullptr;
}

// Produces the system's message followed by " (os error N)" with the raw code.
std::string error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<pthread_t, std::string> start(std::size_t stack_bytes, std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A size of 0 keeps the system's default stack size.
    if (stack_bytes != 0) {
        if (int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
            pthread_attr_destroy(&attributes);
            return std::unexpected(error_text(error));
        }
    }
    auto owned = std::make_unique<job>(std::move(work));
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, &run_job, owned.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(error_text(error));
    }
    // Released only after pthread_create succeeded; on failure the unique_ptr deletes the job,
    // which never runs.
    owned.release(); // the thread owns the job now
    return thread;
}

} // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                                          std::function<void()> work) {
    auto thread = start(stack_bytes, std::move(work));
    if (!thread) {
        return std::unexpected(thread.error());
    }
    pthread_setname_np(*thread, name);
    // Blocks the caller until work returns; since guarded swallows exceptions, success only means
    // that the thread started.
    pthread_join(*thread, nullptr);
    return {};
}

std::expected<void, std::string> spawn_detached(std::function<void()> work) {
    auto thread = start(0, std::move(work));
    if (!thread) {
        return std::unexpected(thread.error());
    }
    pthread_detach(*thread);
    return {};
}

} // namespace kelu::runtime
