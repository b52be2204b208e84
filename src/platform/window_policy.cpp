// What a window does with the engine's requests: navigations (load, refuse, or hand the URI to the
// desktop, only for the person's own navigations of the main frame), new windows, failed loads,
// and camera or microphone requests. The decisions themselves come from the hooks.
#include <algorithm>
#include <cstdio>

#include "platform/engine_quirks.h"
#include "platform/web_context.h"
#include "platform/web_window.h"
#include "runtime/guard.h"
#include "runtime/trace.h"
#include "webext/invoke_protocol.h"

namespace kelu::platform {

namespace {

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

void web_window::connect_policy() {
    keep(connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
        view_, "decide-policy",
        [this](WebKitWebView*, WebKitPolicyDecision* decision,
               WebKitPolicyDecisionType type) -> gboolean {
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                return hold_under_cover(decision) ? TRUE : FALSE;
            }
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !hooks_.navigation) {
                return FALSE; // new-window requests are decided in "create"; responses by default
            }
            decide_navigation(decision, webkit_navigation_policy_decision_get_navigation_action(
                                            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            return TRUE;
        }));

    keep(connect<gboolean(WebKitWebView*, WebKitLoadEvent, const char*, GError*)>(
        view_, "load-failed",
        [this](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error) -> gboolean {
            return on_load_failed(uri, error) ? TRUE : FALSE;
        }));

    // The load this window started has been replaced by whatever the page now shows once a load
    // commits; a load that ends without having failed is a loaded page.
    keep(connect<void(WebKitWebView*, WebKitLoadEvent)>(
        view_, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) {
            trace_load(view_, event);
            if (event == WEBKIT_LOAD_STARTED) {
                page_committed_ = false;
                load_failed_ = false;
            } else if (event == WEBKIT_LOAD_COMMITTED) {
                application_navigation_.reset();
                page_committed_ = true;
                if (hooks_.page_committed) {
                    hooks_.page_committed(*this);
                }
            } else if (event == WEBKIT_LOAD_FINISHED) {
                page_committed_ = page_committed_ && !load_failed_;
                if (hooks_.page_finished) {
                    hooks_.page_finished(*this, !load_failed_);
                }
            }
        }));

    // window.open reaches "create" without a new-window policy decision, so the new-window hook
    // for links and scripts alike lives here.
    keep(connect<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
        view_, "create", [this](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
            if (!hooks_.new_window) {
                return nullptr;
            }
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            web_window* popup = hooks_.new_window(
                *this, {.uri = quirks::requested_window_uri(uri),
                        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
                        .by_application = false});
            return popup ? GTK_WIDGET(popup->view()) : nullptr;
        }));

    keep(connect<gboolean(WebKitWebView*, WebKitPermissionRequest*)>(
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
        }));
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

// The development trace's "startup" module: when each load of a window's page (or of its cover)
// starts, commits and finishes, on the system's monotonic clock, for the start-up benchmark.
void web_window::trace_load(WebKitWebView* view, WebKitLoadEvent event) const {
    if (!runtime::tracing("startup")) {
        return;
    }
    const char* name = event == WEBKIT_LOAD_STARTED     ? "started"
                       : event == WEBKIT_LOAD_COMMITTED ? "committed"
                       : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                        : "redirected";
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.3f",
                  static_cast<double>(g_get_monotonic_time()) / 1000.0);
    const char* uri = webkit_web_view_get_uri(view);
    runtime::trace("startup", label_ + (view == view_ ? " " : "-cover ") + name + " " +
                                  milliseconds + " " + (uri ? uri : ""));
}

bool web_window::loading() const {
    return webkit_web_view_is_loading(view_);
}

bool web_window::on_load_failed(const char* failed, GError* error) {
    std::string uri = failed ? failed : "";
    if (auto attempt = std::ranges::find(hand_out_attempts_, uri);
        attempt != hand_out_attempts_.end()) {
        hand_out_attempts_.erase(attempt);
        if (hooks_.hand_out) {
            hooks_.hand_out(*this, uri);
        }
        return true; // the page stays as it was, with no error page
    }
    load_failed_ = true;
    // Under the probing layer, a page that cannot load brings the cover page, which says what is
    // wrong and tries again; a load cancelled for another one is not a failure.
    if (probing_layer_ && !cover_ &&
        !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        show_cover_page(cover_url_);
    }
    // The engine's error page shows the error's text as markup under the failed URI's origin; for
    // the application's own scheme nothing is shown at all, nor under a cover, which says itself
    // what went wrong.
    const std::string& assets = web_context_settings().assets.scheme;
    return covered() || (!assets.empty() && uri.starts_with(assets + ":"));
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
            std::optional<unsigned> sub_frames;
            if (count &&
                g_variant_is_of_type(count, G_VARIANT_TYPE(invoke_protocol::frames_reply_format))) {
                guint32 number = 0;
                g_variant_get(count, "(u)", &number);
                sub_frames = number;
            }
            runtime::guarded(*reply_to, sub_frames);
        },
        std::make_unique<callback>(std::move(answer)).release());
}

} // namespace kelu::platform
