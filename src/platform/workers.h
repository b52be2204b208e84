// The async runtime's pool of blocking workers. Work that may block for seconds (asking the
// desktop for the notification permission, update checks) runs here, never on the main thread.
// Each job gets a worker of its own: idle workers are reused, and new ones are started while
// every worker is busy, so no job waits behind another's blocking call.
//
// Any thread may submit. A job that throws ends with an error value instead of taking the process
// down; results are handed back on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "platform/main_thread.h"

namespace kelu::platform {

// Runs job on a blocking worker and returns at once.
void run_blocking(std::function<void()> job);

// Runs work on a blocking worker, then hands its result (or the error that ended it) to done on
// the main thread.
template <typename T>
void run_blocking_then(std::function<T()> work,
                       std::function<void(std::expected<T, std::string>)> done) {
    run_blocking([work = std::move(work), done = std::move(done)]() mutable {
        std::expected<T, std::string> result = std::unexpected(std::string("the worker failed"));
        try {
            result = work();
        } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
        } catch (...) {
        }
        post_to_main([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

} // namespace kelu::platform
