// The cover with a real engine: the launch screen over the window's page while that page loads.
// First a layer drawn by the toolkit while a probe asks a site one URL: the page commits only once
// the probe has had an answer. When the probe fails, has no answer in time, or the page cannot
// load, the cover page takes over: the page then commits only once the cover page has asked a site
// something or is done, the cover page may load nothing but itself, and its move towards a web
// page only says that it is done. The window says the page's title only once uncovered.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "support/gui_fixture.h"

namespace kelu::platform {
namespace {

using namespace std::chrono_literals;

// The HTML is percent-escaped with no reserved characters allowed, so the whole document fits in
// one URL; for example, "<p>" becomes "%3Cp%3E".
std::string data_page(const std::string& html) {
    g_autofree char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
    return std::string("data:text/html;charset=utf-8,") + escaped;
}

// A loopback HTTP server that answers every request with a short 404 after `delay`, or never.
class slow_server {
public:
    explicit slow_server(std::optional<std::chrono::milliseconds> delay) : delay_(delay) {
        service_ = gobject_ptr<GSocketService>::adopt(g_socket_service_new());
        g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
        g_autoptr(GSocketAddress) bound = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address,
                                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                      nullptr);
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        // Every connection is counted and claimed by returning TRUE.
        incoming_ = connect<gboolean(GSocketService*, GSocketConnection*, GObject*)>(
            service_.get(), "incoming",
            [this](GSocketService*, GSocketConnection* connection, GObject*) -> gboolean {
                ++requests_;
                // The reference in connections_ keeps the socket open after the handler returns.
                // With no delay, the request then waits forever for an answer.
                auto kept = gobject_ptr<GSocketConnection>::ref(connection);
                connections_.push_back(kept);
                if (delay_) {
                    // Each timer is kept in answers_, so it lives as long as the server and its
                    // connection.
                    answers_.push_back(runtime::after(*delay_, [kept] {
                        // A 404 with the two-byte body "{}". sizeof - 1 leaves out the terminating
                        // NUL.
                        static constexpr char answer[] =
                            "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}";
                        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(kept.get()));
                        g_output_stream_write_all(out, answer, sizeof answer - 1, nullptr, nullptr,
                                                  nullptr);
                    }));
                }
                return TRUE;
            });
        g_socket_service_start(service_.get());
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_; }

private:
    std::optional<std::chrono::milliseconds> delay_;
    gobject_ptr<GSocketService> service_;
    signal_connection incoming_;
    std::vector<gobject_ptr<GSocketConnection>> connections_;
    std::vector<runtime::timer> answers_;
    guint16 port_ = 0;
    int requests_ = 0;
};

// The probes' folders in the temporary folder.
std::set<std::string> probe_folders() {
    std::set<std::string> found;
    g_autoptr(GDir) dir = g_dir_open(g_get_tmp_dir(), 0, nullptr);
    // When the folder cannot be opened, dir is null and the loop ends at once, leaving the set
    // empty.
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) {
        if (g_str_has_prefix(name, "kelu-probe-")) {
            found.insert(name);
        }
    }
    return found;
}

// A loopback port where nothing listens.
std::string closed_url() {
    // The socket is bound to a free port but never listens, and it is freed on return, so a
    // connection to that URL is refused.
    g_autoptr(GSocket) socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, address, TRUE, nullptr);
    g_autoptr(GSocketAddress) bound = g_socket_get_local_address(socket, nullptr);
    return "http://127.0.0.1:" +
           std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound))) + "/";
}

// Every web view in the window, internal children included.
void collect_views(GtkWidget* root, std::vector<WebKitWebView*>& views) {
    // gtk_container_forall also visits internal children, which is how the cover page's view is
    // reached.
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

// The toolkit's own layer over the page: an event box inside the window's overlay.
bool has_probing_layer(GtkWidget* root) {
    // At an overlay, only its direct children are checked for an event box. Any other widget is
    // searched through its bin child and then its container children.
    bool found = false;
    if (GTK_IS_OVERLAY(root)) {
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer data) {
                *static_cast<bool*>(data) |= GTK_IS_EVENT_BOX(child) != 0;
            },
            &found);
    }
    if (!found && GTK_IS_BIN(root)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(root));
        found = child && has_probing_layer(child);
    }
    if (!found && GTK_IS_CONTAINER(root) && !GTK_IS_OVERLAY(root)) {
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer data) {
                *static_cast<bool*>(data) = *static_cast<bool*>(data) || has_probing_layer(child);
            },
            &found);
    }
    return found;
}

class window_cover_test : public test::gui_test {
protected:
    // A window on `page` under a cover that asks `probe` and, when needed, shows `cover_page`.
    void build(const std::string& page, const std::string& probe, const std::string& cover_page,
               std::chrono::milliseconds probe_time = 20s) {
        // The "#offline" fragment marks the cover page shown when the probe had no answer in time.
        cover_url = data_page(cover_page);
        offline_url = cover_url + "#offline";
        web_window_hooks hooks;
        // Each title the window is told is recorded and then set, so titles shows when the window
        // started saying the page's title.
        hooks.title = [this](web_window& window, const std::string& title) {
            titles.push_back(title);
            window.set_title(title);
        };
        // The same colour for light and dark, so the theme makes no difference.
        const GdkRGBA colour{0.1, 0.1, 0.1, 1.0};
        auto built = window_builder("main", page)
                         .hooks(std::move(hooks))
                         .title("KELU")
                         .cover({.page = cover_url,
                                 .page_offline = offline_url,
                                 .probe = probe,
                                 .probe_time = probe_time,
                                 .icon_resource = "/kelu/test/none.png",
                                 .icon_size = 72,
                                 .light = colour,
                                 .dark = colour})
                         .on_cover_done([this](web_window&) { ++cover_done; })
                         .build();
        // built.error() is read only when the build failed.
        ASSERT_TRUE(built) << (built ? "" : built.error());
        window = *built;
        gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    }

    // The cover page's view is any web view in the window other than the page's own.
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

    bool layer_shown() { return has_probing_layer(GTK_WIDGET(window->gtk_window())); }

    std::string window_title() { return gtk_window_get_title(window->gtk_window()); }

    web_window* window = nullptr;
    std::string cover_url;
    std::string offline_url;
    std::vector<std::string> titles;
    int cover_done = 0;
};

const std::string workspace = data_page("<title>Workspace</title><p>the page");

TEST_F(window_cover_test,
       the_page_commits_once_the_probe_is_answered_and_says_its_title_uncovered) {
    // Counts any download the window starts. Declining each one keeps nothing from being saved.
    int downloads_seen = 0;
    download_hooks hooks;
    hooks.destination = [&](const download_request&) -> std::optional<std::string> {
        ++downloads_seen;
        return std::nullopt;
    };
    set_download_hooks(std::move(hooks));
    const std::set<std::string> folders_before = probe_folders();
    // The site answers 600 ms after each request.
    slow_server site(600ms);
    build(workspace, site.url("/manifest.webmanifest"), "<title>Cover</title>");
    EXPECT_TRUE(layer_shown());
    // 400 ms is before the 600 ms answer, so the page must still be waiting.
    test::run_until([] { return false; }, 400ms);
    EXPECT_EQ(site.requests(), 1) << "the probe is under way";
    EXPECT_FALSE(window->page_committed()) << "no script of the page may run before the answer";
    EXPECT_TRUE(window->loading());

    ASSERT_TRUE(test::run_until([&] {
        const char* title = webkit_web_view_get_title(window->view());
        return window->page_committed() && title && std::string(title) == "Workspace";
    }));
    EXPECT_TRUE(window->covered()) << "the window's hooks decide when the cover goes";
    EXPECT_EQ(cover_view(), nullptr) << "an answered probe needs no cover page";
    EXPECT_EQ(window_title(), "KELU") << "under the cover the window keeps its own title";
    // The message is streamed only when the expectation fails, so titles.front() is reached only
    // when titles is not empty.
    EXPECT_TRUE(titles.empty()) << "first title said: " << titles.front();

    window->uncover();
    EXPECT_FALSE(window->covered());
    EXPECT_EQ(window_title(), "Workspace");
    EXPECT_TRUE(test::run_until([&] { return !layer_shown(); }, 5s))
        << "the layer goes once the page has had a moment to paint";
    EXPECT_EQ(downloads_seen, 0) << "the probe is no download of a page";
    // includes(before, now) holds when every probe folder present now already existed before,
    // meaning the probe's own folder is gone.
    EXPECT_TRUE(
        test::run_until([&] { return std::ranges::includes(folders_before, probe_folders()); }, 5s))
        << "the probe's answer is read and its folder removed";
    // Clears the download hooks so no later test runs them.
    set_download_hooks({});
}

TEST_F(window_cover_test, the_cover_page_takes_over_when_the_probe_cannot_be_answered) {
    struct cause {
        const char* name;
        std::function<void(slow_server&)> build;
        bool offline;
    };
    const std::vector<cause> causes = {
        {"the probe fails",
         [this](slow_server& silent) {
             // A probe to a closed port fails quickly, and the page's site never answers.
             build(silent.url("/workspace"), closed_url(), "<title>Cover</title>");
         },
         false},
        {"the probe has no answer in time",
         [this](slow_server& silent) {
             // The probe's site never answers, so the 300 ms limit runs out; this is the only
             // cause expected to show the offline page.
             build(silent.url("/workspace"), silent.url("/manifest.webmanifest"),
                   "<title>Cover</title>", 300ms);
         },
         true},
        {"the page cannot load",
         [this](slow_server& silent) {
             // The page's URL is refused, while the probe waits on a site that never answers.
             build(closed_url(), silent.url("/manifest.webmanifest"), "<title>Cover</title>");
         },
         false},
    };
    for (const cause& each : causes) {
        SCOPED_TRACE(each.name);
        // A fresh, silent server for each cause, so no request from an earlier cause is still
        // pending on it.
        slow_server silent(std::nullopt);
        each.build(silent);
        // Only the timed-out probe leads to the "#offline" cover page.
        const std::string expected = each.offline ? offline_url : cover_url;
        EXPECT_TRUE(test::run_until([&] { return cover_uri() == expected; }, 10s)) << cover_uri();
        EXPECT_TRUE(window->covered());
        EXPECT_FALSE(window->page_committed());
        EXPECT_TRUE(test::run_until([&] { return !layer_shown(); }, 5s))
            << "the layer goes once the cover page has drawn";
        // The window is destroyed and its removal awaited, so the next cause can build "main"
        // again.
        window->destroy();
        ASSERT_TRUE(test::run_until([] { return find_window("main") == nullptr; }));
    }
}

TEST_F(window_cover_test, the_page_commits_once_the_cover_page_has_asked_a_site_something) {
    // The probe fails at once, so the cover page shows, and it asks a site something after 600 ms.
    build(workspace, closed_url(),
          "<script>setTimeout(() => fetch('https://kelu.invalid/probe', {mode: 'no-cors'}), 600);"
          "</script>");
    // At 400 ms the cover page has not yet asked anything, so the page must not have committed.
    test::run_until([] { return false; }, 400ms);
    EXPECT_FALSE(window->page_committed());
    EXPECT_TRUE(test::run_until([&] { return window->page_committed(); }));
    // Asking a site lets the page commit but does not count as the cover page being done.
    EXPECT_EQ(cover_done, 0);
    EXPECT_TRUE(window->covered()) << "the window's hooks decide when the cover goes";
}

TEST_F(window_cover_test, the_cover_page_loads_nothing_but_itself_and_its_move_to_the_web_ends_it) {
    // The cover page first tries pages of other kinds (ignored, nothing said), then a web page:
    // that says it is done, and it still shows itself.
    build(workspace, closed_url(),
          "<title>Cover</title><script>"
          "setTimeout(() => { location.href = 'data:text/html,<title>elsewhere</title>'; }, 50);"
          "setTimeout(() => { location.href = 'about:blank'; }, 150);"
          "setTimeout(() => { location.href = 'https://kelu.invalid/workspace'; }, 300);"
          "</script>");
    // Only the move to the https page counts as done; the data: and about:blank moves before it
    // say nothing.
    ASSERT_TRUE(test::run_until([&] { return cover_done > 0; }, 10s));
    // 300 ms more shows that the move is reported once and that the cover page stays on its own
    // URL.
    test::run_until([] { return false; }, 300ms);
    EXPECT_EQ(cover_done, 1);
    EXPECT_EQ(cover_uri(), cover_url);
    EXPECT_TRUE(window->covered());
    ASSERT_TRUE(test::run_until([&] {
        const char* title = webkit_web_view_get_title(window->view());
        return window->page_committed() && title && std::string(title) == "Workspace";
    }));
    EXPECT_EQ(window_title(), "KELU");

    window->uncover();
    EXPECT_EQ(window_title(), "Workspace");
    // After uncover, the cover page's view is removed from the window.
    EXPECT_TRUE(test::run_until([&] { return cover_view() == nullptr; }, 5s))
        << "the cover page's view goes once the page has had a moment to paint";
}

TEST_F(window_cover_test, the_cover_page_can_be_loaded_again_to_start_its_work_over) {
    slow_server silent(std::nullopt);
    build(silent.url("/workspace"), closed_url(), "<title>Cover</title>");
    // No probe answer is possible here, so the cover page takes over.
    ASSERT_TRUE(test::run_until([&] { return cover_uri() == cover_url; }));
    // The counter must see only the reload, so it starts once the first load has finished.
    ASSERT_TRUE(test::run_until([&] { return !webkit_web_view_is_loading(cover_view()); }));
    int loads = 0;
    auto counted = connect<void(WebKitWebView*, WebKitLoadEvent)>(
        cover_view(), "load-changed", [&loads](WebKitWebView*, WebKitLoadEvent event) {
            // Only finished loads are counted, so one reload adds exactly 1.
            loads += event == WEBKIT_LOAD_FINISHED ? 1 : 0;
        });
    window->reload_cover();
    EXPECT_TRUE(test::run_until([&] { return loads == 1; }));
    EXPECT_EQ(cover_uri(), cover_url);
    // Loading the cover page again does not count as it being done.
    EXPECT_EQ(cover_done, 0);
}

} // namespace
} // namespace kelu::platform
