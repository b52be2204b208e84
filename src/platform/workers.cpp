#include "platform/workers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kelu::platform {

namespace {

// Workers start on demand and end after a while without work, so an idle application keeps no
// threads around for this.
class blocking_pool {
public:
    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ > 0) {
            wake_.notify_one();
            return;
        }
        ++workers_;
        lock.unlock();
        std::thread([this] { work(); }).detach();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            bool has_job = wake_.wait_for(lock, idle_lifetime, [this] { return !jobs_.empty(); });
            --idle_;
            if (!has_job) {
                --workers_;
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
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

    static constexpr std::chrono::seconds idle_lifetime{10};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int workers_ = 0;
    int idle_ = 0;
};

blocking_pool& pool() {
    // Never destroyed: detached workers may still wait on it while the process exits.
    static blocking_pool* shared = std::make_unique<blocking_pool>().release();
    return *shared;
}

} // namespace

void run_blocking(std::function<void()> job) {
    pool().submit(std::move(job));
}

} // namespace kelu::platform
