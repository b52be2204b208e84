// A top-level window holding one web view, identified by its label ("main", "popup-3").
// Windows are built with window_builder, owned by the window registry (find_window, all_windows)
// and used on the main thread only. Hooks are plain callables; the policy behind them lives
// outside this layer. A window's signal connections end with it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gobject.h"
#include "platform/invoke.h"
#include "platform/site_probe.h"
#include "runtime/main_loop.h"

namespace kelu::platform {

class web_window;
class find_bar;

struct window_geometry {
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> size;
};

enum class permission_kind { camera_or_microphone, device_list, other };

// The window's geometry and state as kept between runs: the normal (neither maximized nor full
// screen) position and inner size, and the flags.
struct window_snapshot {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = false;
    bool decorated = true;
};

struct monitor_area {
    int x, y, width, height;
};
std::vector<monitor_area> monitor_areas();
// False where windows cannot place themselves (Wayland).
bool windows_can_position_themselves();

// A navigation or new-window request as the engine reports it. The engine does not say which
// frame asked: requests of the top frame and of sub-frames look alike here.
struct navigation_request {
    std::string uri;
    bool user_gesture = false;
    // Started by this window itself (its first load, load(), reload()), not by a page.
    bool by_application = false;
};

enum class navigation_verdict {
    load,
    refuse,
    // Not loaded here; the URI goes to the desktop when the person started the navigation in the
    // window's main frame (see web_window_hooks::hand_out).
    hand_out,
};

struct web_window_hooks {
    // Asked for every navigation of the top frame and of sub-frames.
    std::function<navigation_verdict(web_window&, const navigation_request&)> navigation;
    // A URI that a navigation of the main frame, started by the person, hands to the desktop.
    // Never called for a sub-frame's navigation, nor for one without a user gesture.
    std::function<void(web_window&, const std::string& uri)> hand_out;
    // Asked for a page's request for a new window (links with a target and window.open).
    // Returns the new window, built related to the opener, or nullptr to deny.
    std::function<web_window*(web_window& opener, const navigation_request&)> new_window;
    std::function<void(web_window&, const std::string& title)> title;
    // A close request from the window manager or the page; true when handled (the window stays).
    std::function<bool(web_window&)> close_request;
    // A page's request to use the camera, the microphone or the device list: true allows it.
    std::function<bool(web_window&, permission_kind)> permission;
    // A call from the page's invoke function, to be answered through the reply.
    std::function<void(web_window&, invoke_call, std::shared_ptr<invoke_reply>)> invoke;
    // A load of the window's page has committed (the page's document is the new one).
    std::function<void(web_window&)> page_committed;
    // A load of the window's page has ended: whether it succeeded.
    std::function<void(web_window&, bool succeeded)> page_finished;
    // The cover page (window_builder::cover) asks to show the site: it navigated to a web page.
    std::function<void(web_window&)> cover_done;
};

// The launch screen of window_builder::cover.
struct cover_description {
    std::string page;                       // the cover page's URL
    std::string page_offline;               // the cover page when the probe had no answer in time
    std::string probe;                      // the URL asked while the layer shows
    std::chrono::milliseconds probe_time{}; // without an answer by then, page_offline shows
    std::string icon_resource;              // GResource path of the layer's icon
    int icon_size = 0;                      // in pixels, square
    GdkRGBA light{};                        // background colours for light and dark desktops
    GdkRGBA dark{};
};

class web_window {
    struct build_key {
        explicit build_key() = default;
    };

public:
    web_window(build_key, std::string label, GtkWindow* window, WebKitWebView* view,
               web_window_hooks hooks);
    web_window(const web_window&) = delete;
    web_window& operator=(const web_window&) = delete;
    ~web_window();

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    std::string uri() const; // the page's current URI, "" before the first load

    void set_title(const std::string& title);
    // Un-minimise, show and focus, each on its own; nothing is reported.
    void show();
    // Shows the window without asking for focus.
    void show_unfocused();
    void hide();
    bool visible() const;
    bool focused() const; // the window the person is using
    void evaluate_script(const std::string& script);
    // The cover shown over the page while it loads (window_builder::cover), until uncover(), which
    // shows the page with its title and gives it the person's input at once; the launch colour
    // stays behind the page until it has had a moment to paint.
    bool covered() const { return probing_layer_ != nullptr || cover_ != nullptr; }
    void uncover();
    // Loads the cover page again, which starts its own work over (shows it, while still probing).
    void reload_cover();
    bool loading() const;
    // The page's last load has committed and has not failed.
    bool page_committed() const { return page_committed_; }
    // Loads a page as the application's own navigation (see navigation_request::by_application).
    void load(const std::string& uri);
    void reload();
    void destroy();

    // Runs `then` only when the request can have come from nowhere but the page's main frame: the
    // person started it and the page has no sub-frames (asked of the web process, which counts the
    // frames in a script world of its own that pages cannot reach). Otherwise nothing happens.
    void when_from_main_frame(const navigation_request& request, std::function<void()> then);

    // Window-manager operations of the menus: each acts on this window and reports nothing.
    void iconify();
    void toggle_maximized();
    void toggle_fullscreen();
    // Asks to close the window as its close button does (the close hook decides).
    void request_close();
    // One of the engine's editing commands ("Undo", "Copy", …) on the page's focused field.
    void execute_editing_command(const char* command);
    double zoom() const;
    void set_zoom(double level);
    // Find in page (window_tools.cpp, find_bar.h): opens the find bar above the page, moves to the
    // next or previous match, or closes it.
    void open_find_bar();
    void find_next();
    void find_previous();
    void close_find_bar();
    // Prints the page through the print dialog, shown over this window; returns once the dialog
    // has closed (the engine prints afterwards). Does nothing while the dialog is already open.
    void print();
    // Evaluates a script in a script world of the application's own, which page scripts can
    // neither reach nor change, once the page has finished loading; answers with the result as
    // text, or with nothing when the evaluation failed.
    void evaluate_isolated(const std::string& script,
                           std::function<void(std::optional<std::string>)> answer);

    window_snapshot snapshot() const;
    void set_decorated(bool decorated);
    void move_to(int x, int y);
    void resize_to(int width, int height);
    void maximize();
    void enter_fullscreen();

private:
    friend class window_builder;
    void keep(signal_connection connection);
    // Each concern connects its own signals: geometry (window_geometry.cpp), what the window does
    // with the engine's requests (window_policy.cpp), the page's title and calls
    // (window_page.cpp), the find bar and the context menu (window_tools.cpp), and closing
    // (web_window.cpp).
    void connect_hooks();
    void connect_geometry();
    void connect_policy();
    void connect_page();
    void show_page_title(); // through the title hook
    // A user message from the page's view or the cover's: true when it was a call (answered or
    // handed to the invoke hook).
    bool receive_call(WebKitWebView* view, WebKitUserMessage* message);
    void connect_keys();
    void connect_lifetime();
    void connect_tools();
    // The cover (window_cover.cpp): `layer` over the page while the description's probe is
    // asked; `make_page` makes the cover page's view when it is needed.
    void start_cover(const cover_description& description, GtkWidget* layer,
                     std::function<WebKitWebView*()> make_page);
    void end_probe();
    // The cover's page, at `url`, in place of the probing layer; nothing once it shows.
    void show_cover_page(const std::string& url);
    void connect_cover(WebKitWebView* cover);
    void decide_cover_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action);
    // Keeps a main-frame response from committing until the probe has had an answer, or the cover
    // page has asked a web site something or is done; true when held.
    bool hold_under_cover(WebKitPolicyDecision* decision);
    void release_held_response();
    void decide_navigation(WebKitPolicyDecision* decision, WebKitNavigationAction* action);
    void hand_out_from_main_frame(WebKitPolicyDecision* decision, navigation_request request);
    bool on_load_failed(const char* uri, GError* error);
    void trace_load(WebKitWebView* view, WebKitLoadEvent event) const;
    // Answers with the number of sub-frames of the page, or nothing when the web process did not
    // answer.
    void count_sub_frames(std::function<void(std::optional<unsigned>)> answer);

    std::string label_;
    GtkWindow* window_;   // owned by GTK's toplevel list until destroy()
    WebKitWebView* view_; // owned by window_
    web_window_hooks hooks_;
    bool destroyed_ = false;
    GdkWindowState state_ = GdkWindowState(0);
    GdkRectangle normal_{};          // position and size while neither maximized nor full screen
    GdkRectangle previous_normal_{}; // the one before, in case the last was a maximize's
    std::optional<std::string> application_navigation_; // the load this window itself started
    // URIs of person-started navigations let through to the engine so that a main frame's attempt
    // fails as a load of the main frame, which is how it is told from a sub-frame's.
    std::vector<std::string> hand_out_attempts_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // answers check it before touching this
    GtkWidget* probing_layer_ = nullptr; // owned by the window's overlay until it goes
    std::string cover_url_;              // the cover page's URL
    std::string cover_offline_url_;      // the same page, told that the probe had no answer
    std::function<WebKitWebView*()> make_cover_page_;
    std::unique_ptr<site_probe> probe_; // while the probe is under way
    runtime::timer probe_timer_;
    bool probe_answered_ = false;
    WebKitWebView* cover_ = nullptr;        // the cover page's view, owned by the window's overlay
    std::optional<std::string> cover_load_; // the cover's own load, the only one it may make
    bool page_committed_ = false;
    bool load_failed_ = false;
    std::vector<signal_connection> cover_connections_;
    runtime::timer cover_removal_; // the cover's hidden widget goes a moment after uncover()
    bool cover_done_ = false;      // since the cover's last load
    bool cover_asked_ = false;     // the cover has sent a request to a web site since then
    gobject_ptr<WebKitPolicyDecision> held_response_;
    std::unique_ptr<find_bar> find_; // made the first time the person finds in the window
    bool printing_ = false;
    std::vector<signal_connection> connections_;
};

class window_builder {
public:
    window_builder(std::string label, std::string first_url);

    window_builder& user_agent(std::string agent);
    window_builder& initialization_script(std::string source); // top frame, before page scripts
    window_builder& hooks(web_window_hooks hooks);
    window_builder& title(std::string title);
    window_builder& inner_size(int width, int height);
    window_builder& min_inner_size(int width, int height);
    window_builder& position(int x, int y);
    // A popup: its view joins the opener's web process and stays linked to the opening page;
    // the engine loads the requested page into it, and it is shown once the engine has given the
    // requested geometry (applied where the page asked for it).
    window_builder& related_to(WebKitWebView* opener);
    window_builder& default_size(int width, int height); // used when a popup asks for no size
    // Built hidden, so saved geometry can be applied before the window first appears.
    window_builder& hidden();
    // Shows the application's menu bar above the page (windows show none by default).
    window_builder& with_menu_bar();
    window_builder& zoom(double level);
    // The launch screen over the window's page while that page loads; the window's hooks decide
    // when it goes (web_window::uncover). It starts as a layer drawn here (the icon breathing on
    // the background colour) while the site's `probe` URL is asked through the engine's network
    // process, on the connection the page's load opens: the page's answer commits only once the
    // probe has had any answer. When the probe fails, or the page's load fails first, the cover
    // page at `page` takes the layer's place (at `page_offline` when the probe had no answer in
    // `probe_time`): a page of the application's own in a view of its own in the same web process,
    // whose navigation to a web page says it is done (on_cover_done) and lets the page commit.
    // The window is painted in the background colour for the desktop's theme, so the first frame
    // a person sees is that colour rather than the toolkit's grey or the engine's white.
    window_builder& cover(cover_description description);
    // Set single hooks after hooks() has set the rest.
    window_builder& on_page_committed(std::function<void(web_window&)> hook);
    window_builder& on_page_finished(std::function<void(web_window&, bool succeeded)> hook);
    window_builder& on_cover_done(std::function<void(web_window&)> hook);

    std::expected<web_window*, std::string> build();

    const std::string& label() const { return label_; }

private:
    const GdkRGBA& cover_colour() const;

    std::string label_;
    std::string first_url_;
    std::string user_agent_;
    std::vector<std::string> scripts_;
    web_window_hooks hooks_;
    std::string title_;
    std::optional<std::pair<int, int>> inner_size_;
    std::optional<std::pair<int, int>> min_inner_size_;
    std::optional<std::pair<int, int>> position_;
    std::pair<int, int> default_size_{800, 600};
    WebKitWebView* related_ = nullptr;
    bool hidden_ = false;
    bool menu_bar_ = false;
    double zoom_ = 1.0;
    std::optional<cover_description> cover_;
};

// Whether the desktop asks for dark colours, judged as the web engine judges it for pages'
// prefers-color-scheme: the toolkit's dark-theme preference, or a theme named dark.
bool prefers_dark_appearance();

// The window registry: finds windows by label; a destroyed window leaves it.
void register_window(std::unique_ptr<web_window> window);
web_window* find_window(std::string_view label);
std::vector<web_window*> all_windows();
// The window the person is using, if it is one of the application's.
web_window* focused_window();

} // namespace kelu::platform
