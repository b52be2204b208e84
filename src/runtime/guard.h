// The last line of defence at every place where GLib, GTK, WebKit or D-Bus call into the
// application: an exception must never unwind through their C frames (the process would end),
// so one that escapes a callback is dropped here, and the callback answers as if it had done
// nothing. Code keeps handling its own failures as values; this only stops what slips through.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace kelu::runtime {

template <typename F, typename... Args>
std::invoke_result_t<F, Args...> guarded(F&& callable, Args&&... args) noexcept {
    using result = std::invoke_result_t<F, Args...>;
    try {
        return std::invoke(std::forward<F>(callable), std::forward<Args>(args)...);
    } catch (...) {
        if constexpr (!std::is_void_v<result>) {
            return result{};
        }
    }
}

} // namespace kelu::runtime
