// The platform's web windows with a real engine: what reaches the desktop from a page's
// navigations, and what the engine's error pages may show.
#include <string>
#include <vector>

#include "support/gui_fixture.h"

namespace kelu::platform {
namespace {

using namespace std::chrono_literals;

class hand_out_test : public test::gui_test {
protected:
    // Every navigation to the test's own scheme is one to hand to the desktop.
    web_window_hooks recording_hooks() {
        web_window_hooks hooks;
        hooks.navigation = [](web_window&, const navigation_request& request) {
            return request.uri.starts_with("x-kelu-test:") ? navigation_verdict::hand_out
                                                           : navigation_verdict::load;
        };
        hooks.hand_out = [this](web_window&, const std::string& uri) { handed.push_back(uri); };
        return hooks;
    }
    std::vector<std::string> handed;
};

TEST_F(hand_out_test, takes_the_persons_main_frame_navigations_on_a_page_without_frames) {
    web_window* window = window_on("<p>no frames</p>", recording_hooks());
    ASSERT_TRUE(window);
    // A script the application runs counts as the person's gesture, as a click would.
    window->evaluate_script("location.href = 'x-kelu-test:main'");
    EXPECT_TRUE(test::run_until([&] { return !handed.empty(); }, 10s));
    EXPECT_EQ(handed, std::vector<std::string>{"x-kelu-test:main"});
}

TEST_F(hand_out_test, takes_the_main_frame_and_never_a_sub_frame_on_a_page_with_frames) {
    web_window* window = window_on(
        "<iframe srcdoc='<p>inner</p>'></iframe>"
        "<script>setTimeout(() => { location.href = 'x-kelu-test:no-gesture'; }, 50);</script>",
        recording_hooks());
    ASSERT_TRUE(window);
    test::run_for(500ms);
    // The sub-frame's navigation carries the gesture too, yet it is not the main frame's.
    window->evaluate_script("frames[0].location.href = 'x-kelu-test:sub-frame'");
    test::run_for(1s);
    EXPECT_TRUE(handed.empty()) << handed.front();
    window->evaluate_script("location.href = 'x-kelu-test:main'");
    EXPECT_TRUE(test::run_until([&] { return !handed.empty(); }, 10s));
    EXPECT_EQ(handed, std::vector<std::string>{"x-kelu-test:main"});
    EXPECT_TRUE(window->uri().starts_with("data:")) << "the page stays";
}

TEST_F(hand_out_test, a_failed_load_of_the_asset_scheme_shows_nothing) {
    web_window* window = window_on("<title>before</title>", recording_hooks());
    ASSERT_TRUE(window);
    window->load("kelu-test:<title>shown</title><p>markup</p>");
    test::run_for(1s);
    const char* title = webkit_web_view_get_title(window->view());
    EXPECT_STREQ(title, "before");
}

} // namespace
} // namespace kelu::platform
