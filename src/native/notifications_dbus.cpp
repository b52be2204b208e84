// The notification half of the native module on Linux: the freedesktop notification protocol on
// the session bus, through one long-lived GDBus connection.
//
// Threads: show and remove copy their texts and hand the work to the default main context, so the
// banner table, every D-Bus call, every reply and every signal belong to the main loop. Status and
// request run on the caller's worker thread; they only read the desktop's settings.
//
// Trust: clicks come from the server's ActionInvoked signal. The subscription names the server's
// well-known name, and GDBus delivers only signals whose sender currently owns that name, so
// another client on the bus cannot fake a click.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "build_settings.h"
#include "native/banner_table.h"
#include "native/desktop_settings.h"
#include "native/kelu_native.h"
#include "native/native.h"
#include "native/text.h"
#include "runtime/guard.h"
#include "runtime/main_loop.h"
#include "runtime/threads.h"

namespace kelu::native {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* server_interface = "org.freedesktop.Notifications";
// The sound theme's name for an incoming message: the desktop's usual notification sound.
constexpr const char* message_sound = "message-new-instant";
constexpr const char* gnome_application_schema = "org.gnome.desktop.notifications.application";
// Setup runs once at start-up and may wait this long for each question to the bus.
constexpr int setup_call_timeout_ms = 2000;
constexpr auto status_deadline = std::chrono::seconds(3);

// A post or a withdrawal (content empty) on its way to the main loop.
struct operation {
    std::string id;
    std::optional<banner_content> content;
};

struct backend {
    // Written by setup, then read from any thread.
    std::atomic<bool> ready{false};
    std::atomic<kelu_click_callback> on_click{nullptr};
    GDBusConnection* bus = nullptr; // held for the life of the process
    std::string app_name{kelu::build::product_name};
    std::string identifier{kelu::build::identifier};
    std::string app_icon;

    // Main loop only. Posts wait in `waiting` until the server has said whether it reads the body
    // as markup, since that decides how the body is sent.
    bool capabilities_known = false;
    bool body_markup = false;
    std::vector<operation> waiting;
    banner_table banners;
};

// Replies and signals may still be queued when the process exits, so the state is never destroyed.
template <typename T>
union process_lifetime {
    T value;
    process_lifetime() : value() {}
    ~process_lifetime() {}
};

backend& the_backend() {
    static process_lifetime<backend> instance;
    return instance.value;
}

// Runs fn at once when the caller is the main loop's thread, else on its next turn.
void on_main_loop(std::function<void()> fn) {
    if (runtime::on_main_thread()) {
        fn();
    } else {
        runtime::post_to_main(std::move(fn));
    }
}

std::string text_or_empty(const char* text) {
    return text == nullptr ? std::string() : valid_utf8(text);
}

// The application's icon file in the bundle the program runs from, as a URI; otherwise the
// identifier, which the desktop looks up as an icon name.
std::string application_icon(const std::string& identifier) {
    constexpr std::array sizes{256};
    const auto files = application_icon_files(identifier, sizes);
    if (!files.empty()) {
        g_autofree gchar* uri = g_filename_to_uri(files.front().c_str(), nullptr, nullptr);
        if (uri != nullptr) {
            return uri;
        }
    }
    return identifier;
}

GVariant* call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* parameters,
                          const GVariantType* reply_type) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, setup_call_timeout_ms, nullptr, nullptr);
}

// A server owns the name now, or the bus can start one on the first call.
bool server_available(GDBusConnection* bus) {
    g_autoptr(GVariant) owned = call_bus_daemon(
        bus, "NameHasOwner", g_variant_new("(s)", server_name), G_VARIANT_TYPE("(b)"));
    gboolean has_owner = FALSE;
    if (owned != nullptr) {
        g_variant_get(owned, "(b)", &has_owner);
    }
    if (has_owner) {
        return true;
    }
    g_autoptr(GVariant) activatable =
        call_bus_daemon(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (activatable == nullptr) {
        return false;
    }
    g_autoptr(GVariantIter) names = nullptr;
    g_variant_get(activatable, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
        if (g_str_equal(name, server_name)) {
            return true;
        }
    }
    return false;
}

void send(const server_request& request);

void notify_answered(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::string> id(static_cast<std::string*>(data));
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    std::optional<std::uint32_t> server_id;
    if (reply != nullptr) {
        guint32 value = 0;
        g_variant_get(reply, "(u)", &value);
        server_id = value;
    }
    if (auto next = the_backend().banners.posted(*id, server_id)) {
        send(*next);
    }
}

// The bus calls these from C; nothing may unwind through it.
void on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
    runtime::guarded(&notify_answered, source, result, data);
}

void send_notify(const notify_request& request) {
    backend& state = the_backend();
    // A server that reads the body as markup gets it escaped, so the body shows as the text it is.
    const std::string body =
        state.body_markup ? escape_markup(request.content.body) : request.content.body;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The default action is a click on the banner itself; it needs no label.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(state.identifier.c_str()));
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(message_sound));
    GVariant* parameters = g_variant_new(
        "(susssasa{sv}i)", state.app_name.c_str(), request.replaces_id, state.app_icon.c_str(),
        request.content.title.c_str(), body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(state.bus, server_name, server_path, server_interface, "Notify",
                           parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_notify_answer, std::make_unique<std::string>(request.id).release());
}

void send_close(const close_request& request) {
    g_dbus_connection_call(the_backend().bus, server_name, server_path, server_interface,
                           "CloseNotification", g_variant_new("(u)", request.server_id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void send(const server_request& request) {
    if (const auto* notify = std::get_if<notify_request>(&request)) {
        send_notify(*notify);
    } else {
        send_close(std::get<close_request>(request));
    }
}

void apply(operation op) {
    banner_table& banners = the_backend().banners;
    if (op.content) {
        if (auto request = banners.post(op.id, std::move(*op.content))) {
            send_notify(*request);
        }
    } else if (auto request = banners.withdraw(op.id)) {
        send_close(*request);
    }
}

void submit(operation op) {
    backend& state = the_backend();
    if (state.capabilities_known) {
        apply(std::move(op));
    } else {
        state.waiting.push_back(std::move(op));
    }
}

void capabilities_answered(GObject* source, GAsyncResult* result) {
    backend& state = the_backend();
    // Without an answer the body goes out as it is: plain text is what every server accepts.
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply != nullptr) {
        g_autoptr(GVariantIter) capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        while (g_variant_iter_next(capabilities, "&s", &capability)) {
            if (g_str_equal(capability, "body-markup")) {
                state.body_markup = true;
            }
        }
    }
    state.capabilities_known = true;
    for (operation& op : std::exchange(state.waiting, {})) {
        apply(std::move(op));
    }
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
    runtime::guarded(&capabilities_answered, source, result);
}

void server_signalled(const gchar* signal_name, GVariant* parameters) {
    backend& state = the_backend();
    if (g_str_equal(signal_name, "ActionInvoked") &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 server_id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &server_id, &action);
        // Every action counts as a click: the banner offers only its default one.
        const auto click = state.banners.clicked(server_id);
        const kelu_click_callback callback = state.on_click.load();
        if (click && callback != nullptr) {
            callback(click->id.c_str(), click->link.c_str());
        }
    } else if (g_str_equal(signal_name, "NotificationClosed") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 server_id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &server_id, &reason);
        state.banners.closed(server_id);
    }
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* signal_name, GVariant* parameters, gpointer) {
    runtime::guarded(&server_signalled, signal_name, parameters);
}

// 2 unless GNOME's per-application setting turns KELU's notifications off (then 1). Other desktops
// keep no such setting where an application can read it.
std::int32_t desktop_notification_setting(const std::string& identifier) {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (schemas == nullptr) {
        return 2;
    }
    g_autoptr(GSettingsSchema) schema =
        g_settings_schema_source_lookup(schemas, gnome_application_schema, TRUE);
    if (schema == nullptr || !g_settings_schema_has_key(schema, "enable")) {
        return 2;
    }
    const std::string path = gnome_notification_settings_path(identifier);
    g_autoptr(GSettings) settings = g_settings_new_full(schema, nullptr, path.c_str());
    return g_settings_get_boolean(settings, "enable") ? 2 : 1;
}

std::optional<std::string> find_program(std::string_view name) {
    g_autofree gchar* path = g_find_program_in_path(std::string(name).c_str());
    if (path == nullptr) {
        return std::nullopt;
    }
    return std::string(path);
}

// The argv that opens this desktop's notification settings, if a program for it is installed.
std::optional<std::vector<std::string>> settings_command() {
    const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
    return notification_settings_command(desktop != nullptr ? desktop : "", find_program);
}

} // namespace

bool notification_server_found() {
    return the_backend().ready.load(std::memory_order_acquire);
}

bool notification_settings_available() {
    return settings_command().has_value();
}

} // namespace kelu::native

using namespace kelu::native;

extern "C" bool kelu_notifications_setup(kelu_click_callback on_click) {
    backend& state = the_backend();
    if (state.ready.load(std::memory_order_acquire)) {
        state.on_click.store(on_click);
        return true;
    }
    if (state.identifier.empty()) {
        return false;
    }
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr || !server_available(bus)) {
        return false;
    }
    state.on_click.store(on_click);
    state.app_icon = application_icon(state.identifier);
    state.bus = static_cast<GDBusConnection*>(g_steal_pointer(&bus));
    // Servers send their signals to the connection that posted, so the subscription lives on it,
    // and it is made before the first post. Replies and signals go to this (the main) thread's
    // loop.
    g_dbus_connection_signal_subscribe(state.bus, server_name, server_interface, nullptr,
                                       server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_server_signal, nullptr, nullptr);
    // This first call also starts a server that the bus activates on demand.
    g_dbus_connection_call(state.bus, server_name, server_path, server_interface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           on_capabilities, nullptr);
    state.ready.store(true, std::memory_order_release);
    return true;
}

extern "C" void kelu_notifications_show(const char* id, const char* title, const char* body,
                                        const char* url) {
    if (!the_backend().ready.load(std::memory_order_acquire)) {
        return;
    }
    operation op{text_or_empty(id),
                 banner_content{text_or_empty(title), text_or_empty(body), text_or_empty(url)}};
    on_main_loop([op = std::move(op)]() mutable { submit(std::move(op)); });
}

extern "C" void kelu_notifications_remove(const char* id) {
    if (!the_backend().ready.load(std::memory_order_acquire)) {
        return;
    }
    operation op{text_or_empty(id), std::nullopt};
    on_main_loop([op = std::move(op)]() mutable { submit(std::move(op)); });
}

extern "C" int32_t kelu_notifications_status(void) {
    backend& state = the_backend();
    if (!state.ready.load(std::memory_order_acquire)) {
        return 1;
    }
    // The settings are read on a thread of their own so that a stalled settings backend cannot
    // hold the caller past the deadline; a late answer lands in the shared cell and is dropped.
    struct cell {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<std::int32_t> status;
    };
    const auto shared = std::make_shared<cell>();
    auto started = kelu::runtime::spawn_detached([shared, identifier = state.identifier] {
        const std::int32_t status = desktop_notification_setting(identifier);
        const std::lock_guard lock(shared->mutex);
        shared->status = status;
        shared->answered.notify_all();
    });
    if (!started) {
        return 0;
    }
    std::unique_lock lock(shared->mutex);
    shared->answered.wait_for(lock, status_deadline, [&] { return shared->status.has_value(); });
    return shared->status.value_or(0);
}

extern "C" int32_t kelu_notifications_request(void) {
    return kelu_notifications_status() == 2 ? 2 : 1;
}

extern "C" void kelu_open_notification_settings(void) {
    kelu::runtime::post_to_main([] {
        auto command = settings_command();
        if (!command) {
            return;
        }
        std::vector<gchar*> argv;
        for (std::string& argument : *command) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // An argv, never a shell; GLib reaps the child.
        g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                      nullptr);
    });
}
