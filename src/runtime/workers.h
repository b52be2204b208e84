// The pool of blocking workers. Work that may block for seconds (asking the desktop for the
// notification permission, update checks) runs here, never on the main thread. Each job gets a
// worker of its own at once: idle workers are reused, and a new one is started whenever no idle
// worker is free for it, so no job waits behind another's blocking call.
//
// Any thread may submit. A worker that cannot be started is the submitter's error (the job does
// not run); a job that throws ends with an error value instead of taking the process down;
// results are handed back on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "runtime/main_loop.h"

namespace kelu::runtime {

// Runs job on a blocking worker and returns at once; fails when no worker could be started.
std::expected<void, std::string> run_blocking(std::function<void()> job);

// Runs work on a blocking worker, then hands its result, or the error that ended it or kept it
// from starting, to done on the main thread.
template <typename T>
void run_blocking_then(std::function<T()> work,
                       std::function<void(std::expected<T, std::string>)> done) {
    auto shared_done =
        std::make_shared<std::function<void(std::expected<T, std::string>)>>(std::move(done));
    auto started = run_blocking([work = std::move(work), shared_done]() mutable {
        std::expected<T, std::string> result = std::unexpected(std::string("the worker failed"));
        try {
            result = work();
        } catch (const std::exception& error) {
            result = std::unexpected(std::string(error.what()));
        } catch (...) {
        }
        post_to_main([shared_done, result = std::move(result)]() mutable {
            (*shared_done)(std::move(result));
        });
    });
    if (!started) {
        post_to_main(
            [shared_done, error = started.error()] { (*shared_done)(std::unexpected(error)); });
    }
}

} // namespace kelu::runtime
