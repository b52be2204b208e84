#include "runtime/workers.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime/threads.h"

namespace kelu::runtime {

namespace {

// Workers start on demand and end after a while without work, so an idle application keeps no
// threads around for this.
class blocking_pool {
public:
    std::expected<void, std::string> submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        jobs_.push_back({ticket, std::move(job)});
        // An idle worker that has been woken but has not taken its job yet still counts as idle,
        // so each waiting job needs an idle worker of its own.
        if (idle_ >= jobs_.size()) {
            wake_.notify_one();
            return {};
        }
        lock.unlock();
        auto started = spawn_detached([this] { work(); });
        if (!started) {
            lock.lock();
            // A worker that came free meanwhile may have taken the job; then it runs after all.
            auto queued = std::ranges::find(jobs_, ticket, &queued_job::ticket);
            if (queued != jobs_.end()) {
                jobs_.erase(queued);
                return std::unexpected("cannot start a worker: " + started.error());
            }
        }
        return {};
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            bool has_job = wake_.wait_for(lock, idle_lifetime, [this] { return !jobs_.empty(); });
            --idle_;
            if (!has_job) {
                return;
            }
            std::function<void()> job = std::move(jobs_.front().run);
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job's failure is its own; the worker stays usable.
            }
            lock.lock();
        }
    }

    struct queued_job {
        std::uint64_t ticket;
        std::function<void()> run;
    };

    static constexpr std::chrono::seconds idle_lifetime{10};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<queued_job> jobs_;
    std::size_t idle_ = 0;
    std::uint64_t next_ticket_ = 0;
};

blocking_pool& pool() {
    // Never destroyed: detached workers may still wait on it while the process exits.
    static blocking_pool* shared = std::make_unique<blocking_pool>().release();
    return *shared;
}

} // namespace

std::expected<void, std::string> run_blocking(std::function<void()> job) {
    return pool().submit(std::move(job));
}

} // namespace kelu::runtime
