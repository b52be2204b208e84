// The cover: the launch screen shown over the window's page while that page loads.
//
// It starts as a layer drawn by the toolkit (probing_layer_) while a probe asks the site one URL
// through the engine's network process: a second page in the web process would cost the start as
// much as the site's own page does. The page's answer is held before it commits until the probe
// has had an answer, so no script of the page runs, and nothing the page asks reaches the site,
// before the launch screen has had its say.
//
// When the probe fails, has had no answer in time, or the page's load fails first, the cover page
// takes over: a page of the application's own (the launch page, with its offline view and its
// retries) in a related view of the same web process. It may run its own scripts and call the page
// commands as the page it is, and may load nothing but itself; a navigation it starts towards a
// web page is its way of saying the site can be shown (the cover_done hook). From then on the
// page's answer is held until the cover page has asked the site its own question or is done.
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/web_context.h"
#include "platform/web_window.h"

namespace kelu::platform {

namespace {

// How long a page may take to paint its first frame once it is shown.
constexpr std::chrono::milliseconds first_frame_time{150};

} // namespace

void web_window::start_cover(const cover_description& description, GtkWidget* layer,
                             std::function<WebKitWebView*()> make_page) {
    probing_layer_ = layer;
    cover_url_ = description.page;
    cover_offline_url_ = description.page_offline;
    make_cover_page_ = std::move(make_page);
    probe_ = std::make_unique<site_probe>(description.probe, [this](bool answered) {
        end_probe();
        if (answered) {
            probe_answered_ = true;
            release_held_response();
        } else {
            show_cover_page(cover_url_);
        }
    });
    probe_timer_ =
        runtime::after(description.probe_time, [this] { show_cover_page(cover_offline_url_); });
}

void web_window::end_probe() {
    probe_.reset();
    probe_timer_.cancel();
}

void web_window::show_cover_page(const std::string& url) {
    end_probe();
    if (cover_ || !probing_layer_ || !make_cover_page_) {
        return;
    }
    connect_cover(make_cover_page_());
    cover_load_ = url;
    webkit_web_view_load_uri(cover_, url.c_str());
}

void web_window::connect_cover(WebKitWebView* cover) {
    cover_ = cover;
    cover_connections_.push_back(
        connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
            cover_, "decide-policy",
            [this](WebKitWebView*, WebKitPolicyDecision* decision,
                   WebKitPolicyDecisionType type) -> gboolean {
                if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                    return FALSE;
                }
                decide_cover_navigation(decision,
                                        webkit_navigation_policy_decision_get_navigation_action(
                                            WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
                return TRUE;
            }));
    // Once the cover page has asked the site something (the launch page's probe is on its way),
    // the page's own answer may commit: whatever the page then says reaches the site after it.
    cover_connections_.push_back(
        connect<void(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*)>(
            cover_, "resource-load-started",
            [this](WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request) {
                const char* uri = webkit_uri_request_get_uri(request);
                std::string_view target = uri ? uri : "";
                const bool page_of_its_own = resource == webkit_web_view_get_main_resource(view);
                if (!page_of_its_own &&
                    (target.starts_with("https:") || target.starts_with("http:"))) {
                    cover_asked_ = true;
                    release_held_response();
                }
            }));
    // The probing layer stays over the cover page until that page has had a moment to paint.
    cover_connections_.push_back(connect<void(WebKitWebView*, WebKitLoadEvent)>(
        cover_, "load-changed", [this](WebKitWebView* view, WebKitLoadEvent event) {
            trace_load(view, event);
            if (event == WEBKIT_LOAD_FINISHED && probing_layer_) {
                cover_removal_ = runtime::after(first_frame_time, [this] {
                    if (probing_layer_) {
                        gtk_widget_destroy(std::exchange(probing_layer_, nullptr));
                    }
                });
            }
        }));
    // Its load failures show nothing, like the asset scheme's everywhere.
    cover_connections_.push_back(
        connect<gboolean(WebKitWebView*, WebKitLoadEvent, const char*, GError*)>(
            cover_, "load-failed",
            [](WebKitWebView*, WebKitLoadEvent, const char*, GError*) -> gboolean {
                return TRUE;
            }));
    cover_connections_.push_back(connect<gboolean(WebKitWebView*, WebKitPermissionRequest*)>(
        cover_, "permission-request",
        [](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
            webkit_permission_request_deny(request);
            return TRUE;
        }));
    cover_connections_.push_back(connect<gboolean(WebKitWebView*, WebKitUserMessage*)>(
        cover_, "user-message-received",
        [this](WebKitWebView* view, WebKitUserMessage* message) -> gboolean {
            return receive_call(view, message) ? TRUE : FALSE;
        }));
}

void web_window::decide_cover_navigation(WebKitPolicyDecision* decision,
                                         WebKitNavigationAction* action) {
    const char* requested =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = requested ? requested : "";
    if (cover_load_ && *cover_load_ == target) {
        cover_load_.reset();
        webkit_policy_decision_use(decision);
        return;
    }
    webkit_policy_decision_ignore(decision);
    if (target.starts_with("https:") || target.starts_with("http:")) {
        cover_done_ = true;
        release_held_response();
        if (hooks_.cover_done) {
            hooks_.cover_done(*this);
        }
    }
}

bool web_window::hold_under_cover(WebKitPolicyDecision* decision) {
    if (!covered() || !webkit_response_policy_decision_is_main_frame_main_resource(
                          WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        return false;
    }
    const bool cover_has_spoken = cover_ ? cover_done_ || cover_asked_ : probe_answered_;
    if (cover_has_spoken) {
        return false;
    }
    held_response_ = gobject_ptr<WebKitPolicyDecision>::ref(decision);
    return true;
}

void web_window::release_held_response() {
    auto decision = std::move(held_response_);
    if (!decision) {
        return;
    }
    // What the engine would have decided: show what it can show.
    if (webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision.get()))) {
        webkit_policy_decision_use(decision.get());
    } else {
        webkit_policy_decision_ignore(decision.get());
    }
}

void web_window::reload_cover() {
    if (!cover_) {
        show_cover_page(cover_url_);
        return;
    }
    cover_done_ = false;
    cover_asked_ = false;
    cover_load_ = cover_url_;
    webkit_web_view_load_uri(cover_, cover_url_.c_str());
}

void web_window::uncover() {
    if (!covered()) {
        return;
    }
    end_probe();
    cover_connections_.clear();
    cover_done_ = true;
    release_held_response();
    WebKitWebView* page = std::exchange(cover_, nullptr);
    GtkWidget* layer = std::exchange(probing_layer_, nullptr);
    if (page) {
        // The launch page may still be at work until its view goes: it goes nowhere meanwhile.
        webkit_web_view_stop_loading(page);
        connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
            page, "decide-policy",
            [](WebKitWebView*, WebKitPolicyDecision* decision,
               WebKitPolicyDecisionType) -> gboolean {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            })
            .release();
        gtk_widget_hide(GTK_WIDGET(page));
    }
    if (layer) {
        gtk_widget_hide(layer);
    }
    // The page takes the person's input and says its title at once. Until it has painted its
    // first frame, the launch colour shows where it has not drawn yet; then the engine's usual
    // background.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    show_page_title();
    cover_removal_ = runtime::after(first_frame_time, [page, layer, view = view_] {
        const GdkRGBA engine_default{1.0, 1.0, 1.0, 1.0};
        webkit_web_view_set_background_color(view, &engine_default);
        if (page) {
            gtk_widget_destroy(GTK_WIDGET(page));
        }
        if (layer) {
            gtk_widget_destroy(layer);
        }
    });
}

} // namespace kelu::platform
