#include "platform/web_window.h"

#include <map>
#include <memory>

#include <gdk/gdkwayland.h>

#include "platform/engine_quirks.h"
#include "platform/web_context.h"
#include "webext/invoke_protocol.h"

namespace kelu::platform {

namespace {

using registry = std::map<std::string, std::unique_ptr<web_window>, std::less<>>;

registry& windows() {
    static registry all;
    return all;
}

permission_kind kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        return permission_kind::camera_or_microphone;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        return permission_kind::device_list;
    }
    return permission_kind::other;
}

} // namespace

web_window::web_window(build_key, std::string label, GtkWindow* window, WebKitWebView* view,
                       web_window_hooks hooks)
    : label_(std::move(label)), window_(window), view_(view), hooks_(std::move(hooks)) {}

web_window::~web_window() = default;

std::string web_window::uri() const {
    const char* current = webkit_web_view_get_uri(view_);
    return current ? current : "";
}

void web_window::set_title(const std::string& title) {
    gtk_window_set_title(window_, title.c_str());
}

void web_window::show() {
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void web_window::show_unfocused() {
    gtk_widget_show(GTK_WIDGET(window_));
}

void web_window::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}

bool web_window::visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void web_window::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void web_window::load(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
}

void web_window::destroy() {
    if (!destroyed_) {
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

window_snapshot web_window::snapshot() const {
    return {
        .x = normal_.x,
        .y = normal_.y,
        .width = normal_.width,
        .height = normal_.height,
        .maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0,
        .fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0,
        .visible = visible(),
        .decorated = gtk_window_get_decorated(window_) != FALSE,
    };
}

void web_window::set_decorated(bool decorated) {
    gtk_window_set_decorated(window_, decorated);
}

void web_window::move_to(int x, int y) {
    gtk_window_move(window_, x, y);
    normal_.x = x;
    normal_.y = y;
}

void web_window::resize_to(int width, int height) {
    gtk_window_resize(window_, width, height);
    normal_.width = width;
    normal_.height = height;
}

void web_window::maximize() {
    gtk_window_maximize(window_);
}

void web_window::enter_fullscreen() {
    gtk_window_fullscreen(window_);
}

std::vector<monitor_area> monitor_areas() {
    std::vector<monitor_area> areas;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

bool windows_can_position_themselves() {
    GdkDisplay* display = gdk_display_get_default();
    return display && !GDK_IS_WAYLAND_DISPLAY(display);
}

void web_window::connect_hooks() {
    gtk_window_get_default_size(window_, &normal_.width, &normal_.height);
    gtk_window_get_position(window_, &normal_.x, &normal_.y);
    previous_normal_ = normal_;
    // The normal geometry is remembered while the window is neither maximized nor full screen,
    // so a maximized window is saved with the size it returns to.
    // Some window managers report the new size of a maximize before the new state. When the
    // geometry taken last already spans the whole work area, it was the maximize's, and the one
    // before it is the normal geometry.
    connect<gboolean(GtkWidget*, GdkEventWindowState*)>(
        window_, "window-state-event", [this](GtkWidget* widget, GdkEventWindowState* event) {
            constexpr auto enlarged = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
            GdkWindow* surface = gtk_widget_get_window(widget);
            if ((event->new_window_state & enlarged) && !(state_ & enlarged) && surface) {
                GdkRectangle work_area{};
                gdk_monitor_get_workarea(
                    gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface),
                    &work_area);
                if (normal_.width >= work_area.width) {
                    normal_ = previous_normal_;
                }
            }
            state_ = event->new_window_state;
            return FALSE;
        });
    connect<gboolean(GtkWidget*, GdkEventConfigure*)>(
        window_, "configure-event", [this](GtkWidget*, GdkEventConfigure* event) {
            if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0) {
                previous_normal_ = normal_;
                gtk_window_get_position(window_, &normal_.x, &normal_.y);
                normal_.width = event->width;
                normal_.height = event->height;
            }
            return FALSE;
        });

    connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
        view_, "decide-policy",
        [this](WebKitWebView*, WebKitPolicyDecision* decision,
               WebKitPolicyDecisionType type) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !hooks_.navigation) {
                return FALSE; // new-window requests are decided in "create"; responses by default
            }
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (hooks_.navigation(*this, uri ? uri : "")) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        });

    // window.open reaches "create" without a new-window policy decision, so the new-window hook
    // for links and scripts alike lives here.
    connect<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
        view_, "create", [this](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
            if (!hooks_.new_window) {
                return nullptr;
            }
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            web_window* popup = hooks_.new_window(*this, uri ? uri : "");
            return popup ? GTK_WIDGET(popup->view()) : nullptr;
        });

    connect<void(WebKitWebView*, GParamSpec*)>(
        view_, "notify::title", [this](WebKitWebView* view, GParamSpec*) {
            if (hooks_.title) {
                const char* title = webkit_web_view_get_title(view);
                hooks_.title(*this, title ? title : "");
            }
        });

    connect<gboolean(GtkWidget*, GdkEvent*)>(
        window_, "delete-event", [this](GtkWidget*, GdkEvent*) {
            return hooks_.close_request && hooks_.close_request(*this) ? TRUE : FALSE;
        });

    // window.close() from the page is a close request like the window manager's.
    connect<void(WebKitWebView*)>(view_, "close", [this](WebKitWebView*) {
        if (!(hooks_.close_request && hooks_.close_request(*this))) {
            destroy();
        }
    });

    connect<gboolean(WebKitWebView*, WebKitPermissionRequest*)>(
        view_, "permission-request",
        [this](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
            permission_kind kind = kind_of(request);
            if (kind != permission_kind::other && hooks_.permission &&
                hooks_.permission(*this, kind)) {
                webkit_permission_request_allow(request);
            } else {
                webkit_permission_request_deny(request);
            }
            return TRUE;
        });

    connect<gboolean(WebKitWebView*, WebKitUserMessage*)>(
        view_, "user-message-received",
        [this](WebKitWebView*, WebKitUserMessage* message) -> gboolean {
            if (g_strcmp0(webkit_user_message_get_name(message), invoke_protocol::call_message) !=
                0) {
                return FALSE;
            }
            auto reply = std::make_shared<invoke_reply>(message);
            GVariant* parameters = webkit_user_message_get_parameters(message);
            if (!hooks_.invoke || !parameters ||
                !g_variant_is_of_type(parameters, G_VARIANT_TYPE(invoke_protocol::call_format))) {
                reply->reject("malformed call");
                return TRUE;
            }
            const char* page = nullptr;
            const char* command = nullptr;
            const char* arguments = nullptr;
            g_variant_get(parameters, "(&s&s&s)", &page, &command, &arguments);
            hooks_.invoke(*this, invoke_call{page, command, arguments}, std::move(reply));
            return TRUE;
        });

    connect<void(GtkWidget*)>(window_, "destroy", [this](GtkWidget*) {
        destroyed_ = true;
        std::string label = label_;
        windows().erase(label); // deletes this window object; nothing may touch it afterwards
    });
}

window_builder::window_builder(std::string label, std::string first_url)
    : label_(std::move(label)), first_url_(std::move(first_url)) {}

window_builder& window_builder::user_agent(std::string agent) {
    user_agent_ = std::move(agent);
    return *this;
}
window_builder& window_builder::initialization_script(std::string source) {
    scripts_.push_back(std::move(source));
    return *this;
}
window_builder& window_builder::hooks(web_window_hooks hooks) {
    hooks_ = std::move(hooks);
    return *this;
}
window_builder& window_builder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}
window_builder& window_builder::inner_size(int width, int height) {
    inner_size_ = {width, height};
    return *this;
}
window_builder& window_builder::min_inner_size(int width, int height) {
    min_inner_size_ = {width, height};
    return *this;
}
window_builder& window_builder::position(int x, int y) {
    position_ = {x, y};
    return *this;
}
window_builder& window_builder::related_to(WebKitWebView* opener) {
    related_ = opener;
    return *this;
}
window_builder& window_builder::default_size(int width, int height) {
    default_size_ = {width, height};
    return *this;
}
window_builder& window_builder::hidden() {
    hidden_ = true;
    return *this;
}

std::expected<web_window*, std::string> window_builder::build() {
    if (windows().contains(label_)) {
        return std::unexpected("a window labelled " + label_ + " already exists");
    }
    GApplication* application = g_application_get_default();
    if (!web_context() || !GTK_IS_APPLICATION(application)) {
        return std::unexpected(std::string("the application is not running"));
    }

    auto content = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const std::string& source : scripts_) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    auto settings = gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
    if (!user_agent_.empty()) {
        webkit_settings_set_user_agent(settings.get(), user_agent_.c_str());
    }
    // Calls use the camera and the microphone inside the page; the permission hook decides who.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings.get(),
                                                    web_context_settings().mock_capture_devices);

    GtkWidget* view_widget =
        related_ ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_,
                                           "user-content-manager", content.get(), "settings",
                                           settings.get(), nullptr))
                 : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                           "user-content-manager", content.get(), "settings",
                                           settings.get(), nullptr));
    auto* view = WEBKIT_WEB_VIEW(view_widget);

    GtkWidget* window_widget = gtk_application_window_new(GTK_APPLICATION(application));
    auto* window = GTK_WINDOW(window_widget);
    gtk_window_set_title(window, title_.c_str());
    // The label as the window role lets window managers (and tests) tell windows apart.
    gtk_window_set_role(window, label_.c_str());
    if (min_inner_size_) {
        gtk_widget_set_size_request(view_widget, min_inner_size_->first, min_inner_size_->second);
    }
    auto size = inner_size_.value_or(default_size_);
    gtk_window_set_default_size(window, size.first, size.second);
    if (position_) {
        gtk_window_move(window, position_->first, position_->second);
    }
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    gtk_widget_show(view_widget);

    auto owned = std::make_unique<web_window>(web_window::build_key{}, label_, window, view,
                                              std::move(hooks_));
    web_window* built = owned.get();
    windows().emplace(label_, std::move(owned));
    built->connect_hooks();

    if (related_) {
        // The engine loads the requested page itself and tells us the geometry the page asked for.
        connect<void(WebKitWebView*)>(view, "ready-to-show", [window](WebKitWebView* shown) {
            GdkRectangle requested{};
            webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(shown),
                                                  &requested);
            window_geometry geometry = quirks::requested_geometry(requested);
            if (geometry.position) {
                gtk_window_move(window, geometry.position->first, geometry.position->second);
            }
            if (geometry.size) {
                gtk_window_resize(window, geometry.size->first, geometry.size->second);
            }
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_present(window);
        });
    } else {
        webkit_web_view_load_uri(view, first_url_.c_str());
        if (!hidden_) {
            gtk_widget_show(window_widget);
        }
    }
    return built;
}

web_window* find_window(std::string_view label) {
    auto found = windows().find(label);
    return found == windows().end() ? nullptr : found->second.get();
}

std::vector<web_window*> all_windows() {
    std::vector<web_window*> result;
    for (auto& [label, window] : windows()) {
        result.push_back(window.get());
    }
    return result;
}

} // namespace kelu::platform
