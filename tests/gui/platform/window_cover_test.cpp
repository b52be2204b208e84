// The cover with a real engine: a page of the application's own shown over the window's page while
// that page loads beneath it. The page commits only once the cover has asked a site something or
// is done, the cover may load nothing but itself, its move towards a web page only says that it
// is done, and the window says the page's title only once uncovered.
#include <string>
#include <vector>

#include "support/gui_fixture.h"

namespace kelu::platform {
namespace {

using namespace std::chrono_literals;

std::string data_page(const std::string& html) {
    g_autofree char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
    return std::string("data:text/html;charset=utf-8,") + escaped;
}

// Every web view in the window, internal children included.
void collect_views(GtkWidget* root, std::vector<WebKitWebView*>& views) {
    if (WEBKIT_IS_WEB_VIEW(root)) {
        views.push_back(WEBKIT_WEB_VIEW(root));
    }
    if (GTK_IS_CONTAINER(root)) {
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer data) {
                collect_views(child, *static_cast<std::vector<WebKitWebView*>*>(data));
            },
            &views);
    }
}

class window_cover_test : public test::gui_test {
protected:
    // A window on `page` under a cover showing `cover_page`.
    void build(const std::string& page, const std::string& cover_page) {
        cover_url = data_page(cover_page);
        web_window_hooks hooks;
        hooks.title = [this](web_window& window, const std::string& title) {
            titles.push_back(title);
            window.set_title(title);
        };
        const GdkRGBA colour{0.1, 0.1, 0.1, 1.0};
        auto built = window_builder("main", data_page(page))
                         .hooks(std::move(hooks))
                         .title("KELU")
                         .cover(cover_url, colour, colour)
                         .on_cover_done([this](web_window&) { ++cover_done; })
                         .build();
        ASSERT_TRUE(built) << (built ? "" : built.error());
        window = *built;
        gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    }

    WebKitWebView* cover_view() {
        std::vector<WebKitWebView*> views;
        collect_views(GTK_WIDGET(window->gtk_window()), views);
        for (WebKitWebView* view : views) {
            if (view != window->view()) {
                return view;
            }
        }
        return nullptr;
    }

    std::string cover_uri() {
        WebKitWebView* view = cover_view();
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri ? uri : "";
    }

    std::string window_title() { return gtk_window_get_title(window->gtk_window()); }

    web_window* window = nullptr;
    std::string cover_url;
    std::vector<std::string> titles;
    int cover_done = 0;
};

TEST_F(window_cover_test,
       the_page_commits_only_once_the_cover_is_done_and_says_its_title_uncovered) {
    build("<title>Workspace</title><p>the page",
          "<title>Cover</title><script>"
          "setTimeout(() => { location.href = 'https://kelu.invalid/workspace'; }, 1000);"
          "</script>");
    test::run_until([] { return false; }, 500ms);
    EXPECT_EQ(cover_done, 0);
    EXPECT_FALSE(window->page_committed()) << "no script of the page may run under the cover";
    EXPECT_TRUE(window->loading());

    ASSERT_TRUE(test::run_until([&] { return cover_done == 1; }));
    ASSERT_TRUE(test::run_until([&] {
        const char* title = webkit_web_view_get_title(window->view());
        return window->page_committed() && title && std::string(title) == "Workspace";
    }));
    EXPECT_TRUE(window->covered());
    EXPECT_EQ(window_title(), "KELU") << "under the cover the window keeps its own title";
    EXPECT_TRUE(titles.empty()) << "first title said: " << titles.front();

    window->uncover();
    EXPECT_FALSE(window->covered());
    EXPECT_EQ(window_title(), "Workspace");
    EXPECT_TRUE(test::run_until([&] { return cover_view() == nullptr; }, 5s))
        << "the cover's view goes once the page has had a moment to paint";
}

TEST_F(window_cover_test, the_page_commits_once_the_cover_has_asked_a_site_something) {
    build("<title>Workspace</title>",
          "<script>setTimeout(() => fetch('https://kelu.invalid/probe', {mode: 'no-cors'}), 600);"
          "</script>");
    test::run_until([] { return false; }, 400ms);
    EXPECT_FALSE(window->page_committed());
    EXPECT_TRUE(test::run_until([&] { return window->page_committed(); }));
    EXPECT_EQ(cover_done, 0);
    EXPECT_TRUE(window->covered()) << "the window's hooks decide when the cover goes";
}

TEST_F(window_cover_test, the_cover_loads_nothing_but_itself_and_its_move_to_the_web_ends_it) {
    // The cover first tries pages of other kinds (ignored, nothing said), then a web page: that
    // says it is done, and it still shows itself.
    build("<title>Workspace</title>",
          "<title>Cover</title><script>"
          "setTimeout(() => { location.href = 'data:text/html,<title>elsewhere</title>'; }, 50);"
          "setTimeout(() => { location.href = 'about:blank'; }, 150);"
          "setTimeout(() => { location.href = 'https://kelu.invalid/workspace'; }, 300);"
          "</script>");
    ASSERT_TRUE(test::run_until([&] { return cover_done > 0; }, 10s));
    test::run_until([] { return false; }, 300ms);
    EXPECT_EQ(cover_done, 1);
    EXPECT_EQ(cover_uri(), cover_url);
    EXPECT_TRUE(window->covered());
    EXPECT_TRUE(window->uri().starts_with("data:")) << "the page beneath stays: " << window->uri();
}

TEST_F(window_cover_test, the_cover_can_be_loaded_again_to_start_its_work_over) {
    build("<title>Workspace</title>", "<title>Cover</title>");
    ASSERT_TRUE(test::run_until([&] { return cover_uri() == cover_url; }));
    ASSERT_TRUE(test::run_until([&] { return !webkit_web_view_is_loading(cover_view()); }));
    int loads = 0;
    auto counted = connect<void(WebKitWebView*, WebKitLoadEvent)>(
        cover_view(), "load-changed", [&loads](WebKitWebView*, WebKitLoadEvent event) {
            loads += event == WEBKIT_LOAD_FINISHED ? 1 : 0;
        });
    window->reload_cover();
    EXPECT_TRUE(test::run_until([&] { return loads == 1; }));
    EXPECT_EQ(cover_uri(), cover_url);
    EXPECT_EQ(cover_done, 0);
}

} // namespace
} // namespace kelu::platform
