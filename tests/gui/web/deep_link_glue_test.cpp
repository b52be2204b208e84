// The glue that delivers kelu: links, with a real GTK application and web engine: the URIs of a
// launch reach the open handler once setup has run, instead of activation; and a site window
// hands a kelu: navigation to its deep-link hook only when the person followed it, leaving the
// page where it is.
#include <string>
#include <vector>

#include "platform/application.h"
#include "support/gui_fixture.h"
#include "web/site_window.h"

namespace kelu::web {
namespace {

using namespace std::chrono_literals;

TEST(launch_uris, reach_the_open_handler_after_setup_and_without_activation) {
    platform::application shell("org.kelu.DeepLinkGlueTest");
    std::vector<std::string> events;
    std::vector<std::string> delivered;
    char program[] = "kelu";
    char link[] = "kelu://open?path=%2Fchat%2F42";
    char other[] = "https://kelu.example/x";
    char* argv[] = {program, link, other, nullptr};
    auto status = shell.run(3, argv,
                            {
                                .setup = [&]() -> std::expected<void, std::string> {
                                    events.push_back("setup");
                                    return {};
                                },
                                .reopen = [&] { events.push_back("reopen"); },
                                .open_uris =
                                    [&](std::vector<std::string> uris) {
                                        events.push_back("open");
                                        delivered = std::move(uris);
                                        shell.quit();
                                    },
                                .exiting = [&] { events.push_back("exiting"); },
                            });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"setup", "open", "exiting"}));
    EXPECT_EQ(delivered, (std::vector<std::string>{link, other}));
}

class deep_link_navigation : public test::gui_test {
protected:
    platform::web_window* site_window_on(const std::string& html) {
        g_autofree char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
        auto built = site_window(env, "popup-0", std::string("data:text/html,") + escaped).build();
        EXPECT_TRUE(built) << (built ? "" : built.error());
        if (!built) {
            return nullptr;
        }
        platform::web_window* window = *built;
        EXPECT_TRUE(test::run_until([&] {
            return !webkit_web_view_is_loading(window->view()) &&
                   window->uri().starts_with("data:");
        }));
        return window;
    }

    std::vector<std::string> links;
    environment env{
        .shell = nullptr,
        .kelu = *site::from_origin("https://kelu.example"),
        .asset_scheme = "kelu-test",
        .deep_link_scheme = "kelu",
        .page_scripts = {},
        .page_zoom = {},
        .close_request = {},
        .in_main = {},
        .deep_link = [this](const url::url& link) { links.emplace_back(link.href()); },
        .invoke = {},
    };
};

TEST_F(deep_link_navigation, follows_the_persons_link_and_stays_on_the_page) {
    platform::web_window* window = site_window_on(
        "<title>stays</title><script>location.href = 'kelu://open?path=/unasked';</script>");
    ASSERT_TRUE(window);
    std::string page = window->uri();
    test::run_for(500ms);
    EXPECT_EQ(links, std::vector<std::string>{}) << "a page's own script moved the main window";

    // A script the application runs counts as the person's gesture, as a click would.
    window->evaluate_script("location.href = 'kelu://open?path=%2Fchat%2F42'");
    EXPECT_TRUE(test::run_until([&] { return !links.empty(); }, 10s));
    EXPECT_EQ(links, std::vector<std::string>{"kelu://open?path=%2Fchat%2F42"});
    test::run_for(300ms);
    EXPECT_EQ(window->uri(), page);
    EXPECT_FALSE(webkit_web_view_is_loading(window->view()));
}

} // namespace
} // namespace kelu::web
