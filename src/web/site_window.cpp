/*
 * Builds every site window and turns the site policy into its hooks. site_window sets up a window
 * builder with the shared user agent, the page scripts in order, the starting zoom and one set of
 * hooks. Navigation hooks parse the requested URI and pass it to allow_navigation, which maps
 * decide_navigation's answer to a platform verdict. New-window hooks go to make_popup, which
 * builds another site window, hands the URL out, or refuses. open_external_url and open_path are
 * page-command entry points that check the text with site.h before acting.
 */
#include "web/site_window.h"

namespace kelu::web {

namespace {

platform::web_window* make_popup(const environment& env, platform::web_window& opener,
                                 const platform::navigation_request& request) {
    // A URI that does not parse gets no window and is never handed out.
    auto target = url::parse(request.uri);
    if (!target) {
        return nullptr;
    }
    switch (decide_new_window(*target, env.kelu)) {
    case new_window::popup: {
        // The popup is itself a site window, so its navigations and its own new-window requests
        // pass through these same hooks; it starts on about:blank.
        auto built = site_window(env, next_popup_label(), "about:blank")
                         .related_to(opener.view())
                         .title("KELU")
                         .build();
        return built ? *built : nullptr; // the popup number stays used even when building fails
    }
    case new_window::hand_to_system:
        // Other sites go to the browser. Other schemes reach other programs, so, as with
        // navigations, only the person acting on the main frame's page may send them there.
        if (target->scheme() == "http" || target->scheme() == "https") {
            platform::open_with_default_handler(std::string(target->href()));
        } else {
            // The href is copied into the callback because target ends with this call, while the
            // callback may run later.
            opener.when_from_main_frame(request, [href = std::string(target->href())] {
                platform::open_with_default_handler(href);
            });
        }
        return nullptr;
    case new_window::deny:
        return nullptr;
    }
    // Reached only for a value outside the enum; it yields no window.
    return nullptr;
}

} // namespace

platform::window_builder site_window(const environment& env, std::string label,
                                     std::string first_url) {
    platform::window_builder builder(std::move(label), std::move(first_url));
    builder.user_agent(user_agent());
    for (const std::string& script : env.page_scripts) {
        builder.initialization_script(script);
    }
    if (env.page_zoom) {
        builder.zoom(env.page_zoom());
    }
    // Every hook captures this pointer, not a copy, so the function members are read each time a
    // hook runs and the environment must outlive every window.
    const environment* shared = &env;
    builder.hooks({
        .navigation =
            [shared](platform::web_window&, const platform::navigation_request& request) {
                auto target = url::parse(request.uri);
                if (!target) {
                    return platform::navigation_verdict::refuse;
                }
                // Only by_application becomes initiator::application, the only initiator that may
                // load the asset scheme.
                return allow_navigation(*shared, *target,
                                        request.by_application ? initiator::application
                                                               : initiator::page,
                                        request.user_gesture);
            },
        .hand_out =
            [](platform::web_window&, const std::string& uri) {
                if (auto target = url::parse(uri)) {
                    platform::open_with_default_handler(std::string(target->href()));
                }
            },
        .new_window =
            [shared](platform::web_window& opener, const platform::navigation_request& request) {
                return make_popup(*shared, opener, request);
            },
        .title = [](platform::web_window& window,
                    const std::string& title) { window.set_title(window_title_for(title)); },
        .close_request =
            [shared](platform::web_window& window) {
                // With no handler set this is false, so the close goes ahead.
                return shared->close_request && shared->close_request(window);
            },
        .permission =
            [shared](platform::web_window& window, platform::permission_kind) {
                // Any permission kind is granted only while the window's current page parses and
                // is trusted: for example, an http page on the service host is refused.
                auto page = url::parse(window.uri());
                return page && is_trusted_site_page(*page, shared->kelu);
            },
        .invoke =
            [shared](platform::web_window& window, platform::invoke_call call,
                     std::shared_ptr<platform::invoke_reply> reply) {
                // With no dispatcher set the call is ignored.
                if (shared->invoke) {
                    shared->invoke(window, std::move(call), std::move(reply));
                }
            },
        .page_committed = {},
        .page_finished = {},
        .cover_done = {},
    });
    return builder;
}

platform::navigation_verdict allow_navigation(const environment& env, const url::url& target,
                                              initiator by, bool user_gesture) {
    switch (decide_navigation(target, env.asset_scheme, env.deep_link_scheme, by)) {
    case navigation::load:
        return platform::navigation_verdict::load;
    case navigation::deep_link:
        // Only the person's own click moves the main window: a page, or a frame of another site
        // inside it, cannot raise the main window and steer it on its own.
        if (user_gesture && env.deep_link) {
            env.deep_link(target);
        }
        return platform::navigation_verdict::refuse;
    case navigation::hand_to_system:
        return platform::navigation_verdict::hand_out;
    case navigation::refuse:
        return platform::navigation_verdict::refuse;
    }
    return platform::navigation_verdict::refuse;
}

std::expected<void, std::string> open_external_url(std::string_view text) {
    auto target = decide_open_external(text);
    if (!target) {
        return std::unexpected(target.error());
    }
    platform::open_with_default_handler(*target);
    return {};
}

void open_path(const environment& env, std::string_view path) {
    // Both the path check and in_main must pass: a path such as "//other" builds no script and
    // nothing runs.
    if (auto script = open_path_script(path, env.kelu); script && env.in_main) {
        env.in_main(std::move(*script));
    }
}

} // namespace kelu::web
