// Running work on the main loop, the thread where GTK, WebKit and every window live: at once (from
// any thread) or after a delay, once or repeatedly.
// post_to_main may be called from any thread; it queues the work on the default main context and
// returns at once; work posted from one thread runs in the order it was posted. Timers are made
// and cancelled on the main thread; a timer runs until its handle is cancelled or destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kelu::runtime {

void post_to_main(std::function<void()> work);

// True on the thread that owns the default main context (the thread running the event loop).
bool on_main_thread();

// A running timer. Destroying or cancelling it stops the timer; its work never runs afterwards.
class timer {
public:
    timer() = default;
    timer(timer&& other) noexcept;
    timer& operator=(timer&& other) noexcept;
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;
    ~timer();

    void cancel();
    bool active() const { return source_ && *source_ != 0; }

private:
    friend timer after(std::chrono::milliseconds, std::function<void()>);
    friend timer every(std::chrono::milliseconds, std::function<void()>);
    explicit timer(std::shared_ptr<unsigned> source) : source_(std::move(source)) {}
    // The main loop's source number while the timer is attached, 0 once it is gone; shared with
    // the source itself, which clears it when the main loop lets go of it.
    std::shared_ptr<unsigned> source_;
};

// Runs work once on the main loop when the delay has passed.
[[nodiscard]] timer after(std::chrono::milliseconds delay, std::function<void()> work);

// Runs work on the main loop each time the interval has passed, until cancelled.
[[nodiscard]] timer every(std::chrono::milliseconds interval, std::function<void()> work);

} // namespace kelu::runtime
