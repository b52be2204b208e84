// What the page shows and says to the application: its title, and the calls of its invoke
// function, each decoded next to the transport (invoke.h) and handed to the invoke hook.
#include "platform/web_window.h"

namespace kelu::platform {

void web_window::show_page_title() {
    if (hooks_.title) {
        const char* title = webkit_web_view_get_title(view_);
        hooks_.title(*this, title ? title : "");
    }
}

void web_window::connect_page() {
    // Under the launch screen the window keeps the title it was built with: the person sees the
    // launch screen, not the page loading beneath it, until uncover() gives the page's title.
    keep(connect<void(WebKitWebView*, GParamSpec*)>(view_, "notify::title",
                                                    [this](WebKitWebView*, GParamSpec*) {
                                                        if (!covered()) {
                                                            show_page_title();
                                                        }
                                                    }));

    keep(connect<gboolean(WebKitWebView*, WebKitUserMessage*)>(
        view_, "user-message-received",
        [this](WebKitWebView* view, WebKitUserMessage* message) -> gboolean {
            return receive_call(view, message) ? TRUE : FALSE;
        }));
}

bool web_window::receive_call(WebKitWebView* view, WebKitUserMessage* message) {
    if (!is_invoke_call(message)) {
        return false;
    }
    auto reply = std::make_shared<invoke_reply>(message);
    auto call = decode_call(message);
    if (!hooks_.invoke || !call) {
        reply->reject("malformed call");
        return true;
    }
    // The page the call's view shows: the window's page, or its cover's.
    const char* shown = webkit_web_view_get_uri(view);
    call->shown_page = shown ? shown : "";
    hooks_.invoke(*this, std::move(*call), std::move(reply));
    return true;
}

} // namespace kelu::platform
