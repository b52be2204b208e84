// Site windows: every window that shows web content (the main window and its popups) is built by
// site_window, with one user agent, the page bridge, and the hooks that apply the site policy to
// navigations, new-window requests, titles and camera or microphone requests.
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/application.h"
#include "platform/web_window.h"
#include "web/site.h"

namespace kelu::web {

// What site windows need from the rest of the application. Lives as long as the process.
struct environment {
    platform::application* shell = nullptr;
    site kelu;
    std::string asset_scheme;
    std::string deep_link_scheme;
    // Scripts every site window runs before page scripts, in order (the page bridge).
    std::vector<std::string> page_scripts;
    // The page zoom new site windows start with, as the person left it.
    std::function<double()> page_zoom;
    // A close request for a window: true when handled (the window stays).
    std::function<bool(platform::web_window&)> close_request;
    // Runs a script in the main window's page on the main thread, bringing the window forward.
    std::function<void(std::string script)> in_main;
    // A kelu: URL that the person followed in a page (the navigation itself is refused).
    std::function<void(const url::url&)> deep_link;
    // The command dispatcher for calls from the pages' invoke function.
    std::function<void(platform::web_window&, platform::invoke_call,
                       std::shared_ptr<platform::invoke_reply>)>
        invoke;
};

platform::window_builder site_window(const environment& env, std::string label,
                                     std::string first_url);

// The navigation hook: load the navigation in the window, refuse it, or let it hand the URL to the
// desktop (which the window does only for the person's own navigations of its main frame). A
// kelu: link is always refused in the window and, when the person followed it, handled as a deep
// link.
platform::navigation_verdict allow_navigation(const environment& env, const url::url& target,
                                              initiator by, bool user_gesture);

// The page command open_external_url: opens http, https and mailto links with the desktop's
// default handler; any other scheme or text is an error for the page.
std::expected<void, std::string> open_external_url(std::string_view text);

// Opens a site path in the main window (any thread); paths that do not start with a single "/"
// are ignored.
void open_path(const environment& env, std::string_view path);

} // namespace kelu::web
