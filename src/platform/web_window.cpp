/*
 * Wraps one GTK window and its WebKit view under a label, and keeps every live window in a
 * registry that owns it. A window is stored with register_window, and connect_hooks wires its
 * keys, zoom and lifetime signals; connect_keys and connect_lifetime keep their connections in the
 * object, so those end when it is deleted. GTK's destroy signal removes the window from the
 * registry, which deletes the object. Pointers from find_window, all_windows or focused_window are
 * therefore valid only until that window is destroyed.
 */
#include "platform/web_window.h"

#include <map>
#include <memory>

#include "platform/find_bar.h"
#include "platform/web_context.h"

namespace kelu::platform {

namespace {

using registry = std::map<std::string, std::unique_ptr<web_window>, std::less<>>;

// std::less<> lets find_window look up a string_view without building a std::string.
registry& windows() {
    static registry all;
    return all;
}

} // namespace

// Only stores the handles and hooks; no signal is connected until connect_hooks runs.
web_window::web_window(build_key, std::string label, GtkWindow* window, WebKitWebView* view,
                       web_window_hooks hooks)
    : label_(std::move(label)), window_(window), view_(view), hooks_(std::move(hooks)) {}

web_window::~web_window() = default;

std::string web_window::uri() const {
    const char* current = webkit_web_view_get_uri(view_);
    // The view reports no URI before its first load; that gives an empty string.
    return current ? current : "";
}

void web_window::set_title(const std::string& title) {
    gtk_window_set_title(window_, title.c_str());
}

// Deiconify brings back a minimized window and present asks for focus; show_unfocused only maps
// the window.
void web_window::show() {
    gtk_window_deiconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void web_window::show_unfocused() {
    gtk_widget_show(GTK_WIDGET(window_));
}

void web_window::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}

bool web_window::visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool web_window::focused() const {
    return gtk_window_is_active(window_);
}

void web_window::evaluate_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// The URL is recorded before the engine starts loading; reload records the current URI the same
// way.
void web_window::load(const std::string& uri) {
    application_navigation_ = uri;
    webkit_web_view_load_uri(view_, uri.c_str());
}

void web_window::reload() {
    application_navigation_ = uri();
    webkit_web_view_reload(view_);
}

// destroyed_ is set by the destroy handler, so a call after GTK has destroyed the window does
// nothing.
void web_window::destroy() {
    if (!destroyed_) {
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void web_window::iconify() {
    gtk_window_iconify(window_);
}

void web_window::toggle_maximized() {
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
}

void web_window::toggle_fullscreen() {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // Before the window is realized there is no surface, so the first toggle always asks for
    // fullscreen.
    if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(window_);
    } else {
        gtk_window_fullscreen(window_);
    }
}

void web_window::request_close() {
    gtk_window_close(window_);
}

void web_window::execute_editing_command(const char* command) {
    webkit_web_view_execute_editing_command(view_, command);
}

double web_window::zoom() const {
    return webkit_web_view_get_zoom_level(view_);
}

void web_window::set_zoom(double level) {
    webkit_web_view_set_zoom_level(view_, level);
}

void web_window::keep(signal_connection connection) {
    connections_.push_back(std::move(connection));
}

void web_window::connect_hooks() {
    connect_geometry();
    connect_policy();
    connect_page();
    connect_keys();
    connect_tools();
    connect_lifetime();
}

void web_window::connect_keys() {
    // The window's shortcuts come before the focused widget's keys. The editing shortcuts go to
    // the page first, so its own fields (and its key handlers) behave exactly as without the
    // menu; the engine hands back the keys the page leaves alone, and then the shortcut acts.
    keep(connect<gboolean(GtkWidget*, GdkEventKey*)>(
        window_, "key-press-event", [this](GtkWidget*, GdkEventKey* event) -> gboolean {
            // Alt is in the mask so that Ctrl+Alt+C has held == Control|Alt and is not taken for
            // copy.
            constexpr auto modifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
            const auto held = event->state & modifiers;
            // With Shift held GDK reports Z, so lowering lets Ctrl+Shift+Z match as redo: held ==
            // Control|Shift, key == z.
            const guint key = gdk_keyval_to_lower(event->keyval);
            const bool editing = (held == GDK_CONTROL_MASK &&
                                  (key == GDK_KEY_z || key == GDK_KEY_y || key == GDK_KEY_x ||
                                   key == GDK_KEY_c || key == GDK_KEY_v || key == GDK_KEY_a)) ||
                                 (held == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z);
            GtkWidget* focus = gtk_window_get_focus(window_);
            if (editing && focus && GTK_IS_EDITABLE(focus)) {
                // A field of the window's own (the find bar's entry) keeps its editing keys: they
                // must not edit the page.
                gtk_window_propagate_key_event(window_, event);
                // TRUE whatever the entry did, so an editing key in the window's own field never
                // reaches the window's shortcuts.
                return TRUE;
            }
            // Other keys, and editing keys while focus is neither an editable nor the view, go to
            // GTK's default handling.
            if (!editing || focus != GTK_WIDGET(view_)) {
                return FALSE;
            }
            // The view's answer decides: FALSE when the page left the key alone, so the shortcut
            // acts.
            return gtk_window_propagate_key_event(window_, event);
        }));
    // The first key or button the person presses in a page.
    for (const char* signal : {"key-press-event", "button-press-event"}) {
        keep(connect<gboolean(GtkWidget*, GdkEvent*)>(view_, signal,
                                                      [](GtkWidget*, GdkEvent*) -> gboolean {
                                                          note_page_used();
                                                          // FALSE lets the page still receive the key or
                                                          // click.
                                                          return FALSE;
                                                      }));
    }
    // The wheel with Control zooms the page, like the zoom keys.
    keep(connect<gboolean(GtkWidget*, GdkEventScroll*)>(
        view_, "scroll-event", [](GtkWidget*, GdkEventScroll* event) -> gboolean {
            if ((event->state & GDK_CONTROL_MASK) == 0) {
                return FALSE;
            }
            double dx = 0;
            double dy = 0;
            // Up gives 1 and down gives -1; a smooth scroll uses dy, so dy = -0.5 gives 1 (zoom
            // in); left, right or dy = 0 gives 0.
            int direction =
                event->direction == GDK_SCROLL_UP     ? 1
                : event->direction == GDK_SCROLL_DOWN ? -1
                : gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy) &&
                        dy != 0
                    ? (dy < 0 ? 1 : -1)
                    : 0;
            GApplication* application = g_application_get_default();
            if (direction == 0 || !application) {
                // With no direction the page gets the event (FALSE); with a direction but no
                // application the event is swallowed without zooming.
                return direction != 0;
            }
            g_action_group_activate_action(G_ACTION_GROUP(application),
                                           direction > 0 ? "zoom-in" : "zoom-out", nullptr);
            return TRUE;
        }));
}

void web_window::connect_lifetime() {
    keep(connect<gboolean(GtkWidget*, GdkEvent*)>(
        window_, "delete-event", [this](GtkWidget*, GdkEvent*) {
            // TRUE stops the default handler and keeps the window; with no hook, or a hook
            // returning false, GTK closes it.
            return hooks_.close_request && hooks_.close_request(*this) ? TRUE : FALSE;
        }));

    // window.close() from the page is a close request like the window manager's.
    keep(connect<void(WebKitWebView*)>(view_, "close", [this](WebKitWebView*) {
        if (!(hooks_.close_request && hooks_.close_request(*this))) {
            destroy();
        }
    }));

    keep(connect<void(GtkWidget*)>(window_, "destroy", [this](GtkWidget*) {
        destroyed_ = true;
        // The label is copied because erase deletes the object that holds label_, and erasing by
        // reference to it would read freed memory.
        std::string label = label_;
        // Deletes this window object, whose connections end with it; nothing may touch it
        // afterwards.
        windows().erase(label);
    }));
}

void register_window(std::unique_ptr<web_window> window) {
    // The label is read before the unique_ptr is moved into the map.
    std::string label = window->label();
    windows().emplace(std::move(label), std::move(window));
}

web_window* find_window(std::string_view label) {
    auto found = windows().find(label);
    return found == windows().end() ? nullptr : found->second.get();
}

std::vector<web_window*> all_windows() {
    std::vector<web_window*> result;
    for (auto& [label, window] : windows()) {
        result.push_back(window.get());
    }
    return result;
}

// Returns the first focused window in label order, or nullptr when none is focused.
web_window* focused_window() {
    for (auto& [label, window] : windows()) {
        if (window->focused()) {
            return window.get();
        }
    }
    return nullptr;
}

} // namespace kelu::platform
