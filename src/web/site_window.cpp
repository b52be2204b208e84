#include "web/site_window.h"

namespace kelu::web {

namespace {

platform::web_window* make_popup(const environment& env, platform::web_window& opener,
                                 const std::string& uri) {
    auto target = url::parse(uri);
    if (!target) {
        return nullptr;
    }
    switch (decide_new_window(*target, env.kelu)) {
    case new_window::popup: {
        auto built = site_window(env, next_popup_label(), "about:blank")
                         .related_to(opener.view())
                         .title("KELU")
                         .build();
        return built ? *built : nullptr; // the popup number stays used even when building fails
    }
    case new_window::hand_to_system:
        platform::open_with_default_handler(std::string(target->href()));
        return nullptr;
    case new_window::deny:
        return nullptr;
    }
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
    const environment* shared = &env;
    builder.hooks({
        .navigation =
            [shared](platform::web_window&, const std::string& uri) {
                auto target = url::parse(uri);
                return target && allow_navigation(*shared, *target);
            },
        .new_window = [shared](platform::web_window& opener,
                               const std::string& uri) { return make_popup(*shared, opener, uri); },
        .title = [](platform::web_window& window,
                    const std::string& title) { window.set_title(window_title_for(title)); },
        .close_request =
            [shared](platform::web_window& window) {
                return shared->close_request && shared->close_request(window);
            },
        .permission =
            [shared](platform::web_window& window, platform::permission_kind) {
                auto page = url::parse(window.uri());
                return page && is_trusted_site_page(*page, shared->kelu);
            },
        .invoke =
            [shared](platform::web_window& window, platform::invoke_call call,
                     std::shared_ptr<platform::invoke_reply> reply) {
                if (shared->invoke) {
                    shared->invoke(window, std::move(call), std::move(reply));
                }
            },
    });
    return builder;
}

bool allow_navigation(const environment& env, const url::url& target) {
    switch (decide_navigation(target, env.asset_scheme, env.deep_link_scheme)) {
    case navigation::load:
        return true;
    case navigation::deep_link:
        if (env.deep_link) {
            env.deep_link(target);
        }
        return false;
    case navigation::hand_to_system:
        platform::open_with_default_handler(std::string(target.href()));
        return false;
    case navigation::refuse:
        return false;
    }
    return false;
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
    if (auto script = open_path_script(path, env.kelu); script && env.in_main) {
        env.in_main(std::move(*script));
    }
}

} // namespace kelu::web
