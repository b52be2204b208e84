// The result type of the URL library: std::expected wherever the standard library provides it.
//
// GCC 12 builds the application and its tests with libstdc++'s std::expected. Clang 14, which the
// libFuzzer build needs, cannot compile libstdc++ 12's <expected> (it lacks conditionally trivial
// special member functions), so for that compiler alone a minimal stand-in with the same spelling
// is used. Code in this library only uses the members the stand-in has: has_value, operator bool,
// operator*, operator->, value and error. Remove the stand-in once the fuzz build uses a clang that
// compiles <expected>.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)

#include <expected>

namespace kelu::url {
using std::expected;
using std::unexpected;
} // namespace kelu::url

#else

#include <cstdlib>
#include <utility>
#include <variant>

namespace kelu::url {

template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E error) : error_(std::move(error)) {}
    constexpr const E& error() const noexcept { return error_; }

private:
    E error_;
};

template <class T, class E>
class expected {
public:
    constexpr expected(const T& value) : state_(std::in_place_index<0>, value) {}
    constexpr expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    constexpr expected(const unexpected<G>& failure)
        : state_(std::in_place_index<1>, E(failure.error())) {}

    constexpr bool has_value() const noexcept { return state_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return held(*this); }
    constexpr const T& value() const& { return held(*this); }
    constexpr T&& value() && { return std::move(held(*this)); }
    constexpr T& operator*() & { return held(*this); }
    constexpr const T& operator*() const& { return held(*this); }
    constexpr T&& operator*() && { return std::move(held(*this)); }
    constexpr T* operator->() { return &held(*this); }
    constexpr const T* operator->() const { return &held(*this); }

    constexpr const E& error() const {
        if (has_value()) {
            std::abort();
        }
        return std::get<1>(state_);
    }

private:
    // Reaching for the wrong alternative is a programming error; without exceptions it aborts.
    template <class Self>
    static constexpr auto& held(Self& self) {
        if (!self.has_value()) {
            std::abort();
        }
        return std::get<0>(self.state_);
    }

    std::variant<T, E> state_;
};

} // namespace kelu::url

#endif
