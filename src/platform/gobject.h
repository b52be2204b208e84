// Owning references to GObjects and C++ callables connected to GObject signals.
// Everything in the platform layer holds GObjects through these, so references are released
// exactly once and signal handlers free their captured state when the connection goes away.
// Main thread only, like the objects they hold.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <glib-object.h>

#include "runtime/guard.h"

namespace kelu::platform {

template <typename T>
class gobject_ptr {
public:
    gobject_ptr() = default;

    // Takes over a reference the caller already owns (a "transfer full" result).
    static gobject_ptr adopt(T* object) {
        gobject_ptr owned;
        owned.object_ = object;
        return owned;
    }
    // Adds a reference of its own.
    static gobject_ptr ref(T* object) {
        if (object) {
            g_object_ref(object);
        }
        return adopt(object);
    }
    // Owns a newly created object whose reference may be floating (GtkWidget, GVariant-like types).
    static gobject_ptr ref_sink(T* object) {
        if (object) {
            g_object_ref_sink(object);
        }
        return adopt(object);
    }

    gobject_ptr(const gobject_ptr& other) : object_(other.object_) {
        if (object_) {
            g_object_ref(object_);
        }
    }
    gobject_ptr(gobject_ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    gobject_ptr& operator=(gobject_ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~gobject_ptr() {
        if (object_) {
            g_object_unref(object_);
        }
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

namespace detail {

template <typename Signature>
struct signal_slot;

template <typename R, typename... Args>
struct signal_slot<R(Args...)> {
    std::function<R(Args...)> callable;

    static R invoke(Args... args, gpointer data) {
        return runtime::guarded(static_cast<signal_slot*>(data)->callable, args...);
    }
    static void destroy(gpointer data, GClosure*) {
        std::unique_ptr<signal_slot> owned(static_cast<signal_slot*>(data));
    }
};

} // namespace detail

// A signal connection that ends when its holder goes away (or on disconnect()). It does not keep
// the object alive, and an object that is already gone is left alone. Movable, not copyable.
class signal_connection {
public:
    signal_connection() = default;
    signal_connection(gpointer instance, gulong handler) : handler_(handler) {
        g_weak_ref_init(&instance_, instance);
    }
    signal_connection(signal_connection&& other) noexcept
        : handler_(std::exchange(other.handler_, 0)) {
        g_autoptr(GObject) instance = static_cast<GObject*>(g_weak_ref_get(&other.instance_));
        g_weak_ref_init(&instance_, instance);
        g_weak_ref_set(&other.instance_, nullptr);
    }
    signal_connection& operator=(signal_connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            handler_ = std::exchange(other.handler_, 0);
            g_autoptr(GObject) instance = static_cast<GObject*>(g_weak_ref_get(&other.instance_));
            g_weak_ref_set(&instance_, instance);
            g_weak_ref_set(&other.instance_, nullptr);
        }
        return *this;
    }
    signal_connection(const signal_connection&) = delete;
    signal_connection& operator=(const signal_connection&) = delete;
    ~signal_connection() {
        disconnect();
        g_weak_ref_clear(&instance_);
    }

    // Lets the connection last as long as the object; for connections the object itself owns.
    void release() {
        handler_ = 0;
        g_weak_ref_set(&instance_, nullptr);
    }

    void disconnect() {
        g_autoptr(GObject) instance = static_cast<GObject*>(g_weak_ref_get(&instance_));
        if (instance && handler_ != 0 && g_signal_handler_is_connected(instance, handler_)) {
            g_signal_handler_disconnect(instance, handler_);
        }
        handler_ = 0;
        g_weak_ref_set(&instance_, nullptr);
    }

private:
    GWeakRef instance_{};
    gulong handler_ = 0;
};

// Connects a callable to a signal. Signature is the signal's C handler type without the trailing
// user-data pointer, for example gboolean(WebKitWebView*, WebKitPolicyDecision*,
// WebKitPolicyDecisionType). The callable lives as long as the connection, which the returned
// holder ends.
template <typename Signature, typename F>
[[nodiscard]] signal_connection connect(gpointer instance, const char* signal, F&& callable) {
    using slot = detail::signal_slot<Signature>;
    auto owned = std::make_unique<slot>(slot{std::function<Signature>(std::forward<F>(callable))});
    gulong handler = g_signal_connect_data(instance, signal, G_CALLBACK(&slot::invoke),
                                           owned.release(), &slot::destroy, GConnectFlags{});
    return signal_connection(instance, handler);
}

} // namespace kelu::platform
