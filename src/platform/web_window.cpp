#include "platform/web_window.h"

#include <algorithm>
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
    application_navigation_ = uri;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void web_window::reload() {
    application_navigation_ = uri();
    webkit_web_view_reload(view_);
}

void web_window::decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action) {
    const char* requested =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    navigation_request request{
        .uri = requested ? requested : "",
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
        .by_application = false,
    };
    if (application_navigation_ && *application_navigation_ == request.uri) {
        request.by_application = true;
        application_navigation_.reset();
    }
    switch (hooks_.navigation(*this, request)) {
    case navigation_verdict::load:
        webkit_policy_decision_use(decision);
        return;
    case navigation_verdict::refuse:
        webkit_policy_decision_ignore(decision);
        return;
    case navigation_verdict::hand_out:
        hand_out_from_main_frame(decision, std::move(request));
        return;
    }
}

// The engine does not say which frame a navigation belongs to, and a URI handed to the desktop
// must come from the person acting on the main frame's page, never from a sub-frame of another
// site. Without a user gesture nothing is handed out. On a page without sub-frames the request
// is the main frame's. Otherwise the navigation is let through to the engine, which cannot load
// such a URI: a failed load of the main frame is reported as "load-failed" (handled in
// on_load_failed), while a sub-frame's attempt fails without a word.
void web_window::hand_out_from_main_frame(WebKitPolicyDecision* decision,
                                          navigation_request request) {
    if (!request.user_gesture || !hooks_.hand_out) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    auto held = gobject_ptr<WebKitPolicyDecision>::ref(decision);
    count_sub_frames([this, alive = std::weak_ptr<int>(alive_), held,
                      uri = std::move(request.uri)](std::optional<unsigned> sub_frames) {
        if (alive.expired() || !sub_frames) {
            webkit_policy_decision_ignore(held.get());
            return;
        }
        if (*sub_frames == 0) {
            webkit_policy_decision_ignore(held.get());
            hooks_.hand_out(*this, uri);
            return;
        }
        constexpr std::size_t kept_attempts = 16; // sub-frames' attempts never come back
        if (hand_out_attempts_.size() == kept_attempts) {
            hand_out_attempts_.erase(hand_out_attempts_.begin());
        }
        hand_out_attempts_.push_back(uri);
        webkit_policy_decision_use(held.get());
    });
}

bool web_window::on_load_failed(const char* failed, GError*) {
    std::string uri = failed ? failed : "";
    if (auto attempt = std::ranges::find(hand_out_attempts_, uri);
        attempt != hand_out_attempts_.end()) {
        hand_out_attempts_.erase(attempt);
        if (hooks_.hand_out) {
            hooks_.hand_out(*this, uri);
        }
        return true; // the page stays as it was, with no error page
    }
    // The engine's error page shows the error's text as markup under the failed URI's origin; for
    // the application's own scheme nothing is shown at all.
    const std::string& assets = web_context_settings().assets.scheme;
    return !assets.empty() && uri.starts_with(assets + ":");
}

void web_window::when_from_main_frame(const navigation_request& request,
                                      std::function<void()> then) {
    if (!request.user_gesture) {
        return;
    }
    count_sub_frames([alive = std::weak_ptr<int>(alive_),
                      then = std::move(then)](std::optional<unsigned> sub_frames) {
        if (!alive.expired() && sub_frames == 0u) {
            then();
        }
    });
}

void web_window::count_sub_frames(std::function<void(std::optional<unsigned>)> answer) {
    using callback = std::function<void(std::optional<unsigned>)>;
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(invoke_protocol::frames_message, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<callback> reply_to(static_cast<callback*>(data));
            g_autoptr(WebKitUserMessage) reply = webkit_web_view_send_message_to_page_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            GVariant* count = reply ? webkit_user_message_get_parameters(reply) : nullptr;
            if (!count || !g_variant_is_of_type(
                              count, G_VARIANT_TYPE(invoke_protocol::frames_reply_format))) {
                (*reply_to)(std::nullopt);
                return;
            }
            guint32 sub_frames = 0;
            g_variant_get(count, "(u)", &sub_frames);
            (*reply_to)(sub_frames);
        },
        std::make_unique<callback>(std::move(answer)).release());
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
            decide_navigation(decision, webkit_navigation_policy_decision_get_navigation_action(
                                            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            return TRUE;
        });

    connect<gboolean(WebKitWebView*, WebKitLoadEvent, const char*, GError*)>(
        view_, "load-failed",
        [this](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error) -> gboolean {
            return on_load_failed(uri, error) ? TRUE : FALSE;
        });

    // The load this window started has been replaced by whatever the page now shows.
    connect<void(WebKitWebView*, WebKitLoadEvent)>(view_, "load-changed",
                                                   [this](WebKitWebView*, WebKitLoadEvent event) {
                                                       if (event == WEBKIT_LOAD_COMMITTED) {
                                                           application_navigation_.reset();
                                                       }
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
            web_window* popup = hooks_.new_window(
                *this, {.uri = uri ? uri : "",
                        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                        .by_application = false});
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
        built->load(first_url_);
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
