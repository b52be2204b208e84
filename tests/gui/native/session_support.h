// Helpers for tests that run inside the private desktop session (tests/harness/with-session): the
// main loop, a monitor of the calls made to the notification server, and dunst's own view of what
// it shows.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace kelu::native::testing_support {

// Runs the default main loop until done() holds or the time is up; true when done() held.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the default main loop for a while, for checks that nothing happens.
inline void run_for(std::chrono::milliseconds duration) {
    run_until([] { return false; }, duration);
}

// A bus monitor that records every message sent to or from the notification interface.
class notification_monitor {
public:
    struct message {
        std::string member; // method or signal name; "" for a reply or an error
        GDBusMessageType type;
        GVariant* body; // owned
    };

    notification_monitor() {
        g_autofree gchar* address =
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (connection_ == nullptr) {
            return;
        }
        g_dbus_connection_add_filter(connection_, on_message, this, nullptr);
        const gchar* rules[] = {"interface='org.freedesktop.Notifications'", nullptr};
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new("(^asu)", rules, 0u),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        active_ = reply != nullptr;
    }

    ~notification_monitor() {
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        for (message& m : messages_) {
            if (m.body != nullptr) {
                g_variant_unref(m.body);
            }
        }
    }

    notification_monitor(const notification_monitor&) = delete;
    notification_monitor& operator=(const notification_monitor&) = delete;

    bool active() const { return active_; }

    // Bodies of the method calls with this name, in order (references owned by the monitor).
    std::vector<GVariant*> calls(const char* member) {
        const std::lock_guard lock(mutex_);
        std::vector<GVariant*> found;
        for (const message& m : messages_) {
            if (m.type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && m.member == member) {
                found.push_back(m.body);
            }
        }
        return found;
    }

private:
    // Runs on GDBus's worker thread. The monitor's own calls and their replies pass on; every
    // monitored message is consumed here, since a monitor must never answer one.
    static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* received,
                                    gboolean is_incoming, gpointer data) {
        auto* self = static_cast<notification_monitor*>(data);
        const gchar* destination = g_dbus_message_get_destination(received);
        const gchar* own_name = g_dbus_connection_get_unique_name(connection);
        if (!is_incoming ||
            (destination != nullptr && own_name != nullptr && g_str_equal(destination, own_name))) {
            return received;
        }
        const gchar* member = g_dbus_message_get_member(received);
        GVariant* body = g_dbus_message_get_body(received);
        const std::lock_guard lock(self->mutex_);
        self->messages_.push_back(message{member != nullptr ? member : "",
                                          g_dbus_message_get_message_type(received),
                                          body != nullptr ? g_variant_ref(body) : nullptr});
        g_object_unref(received);
        return nullptr;
    }

    GDBusConnection* connection_ = nullptr;
    bool active_ = false;
    std::mutex mutex_;
    std::vector<message> messages_;
};

} // namespace kelu::native::testing_support
