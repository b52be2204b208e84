// The window's geometry as kept between runs: the normal position and size are remembered while
// the window is neither maximized nor full screen, so a maximized window is saved with the size it
// returns to.
#include <gdk/gdkwayland.h>

#include "platform/web_window.h"

namespace kelu::platform {

window_snapshot web_window::snapshot() const {
    return {
        .x = normal_.x,
        .y = normal_.y,
        .width = normal_.width,
        .height = normal_.height,
        .maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0,
        .fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0,
        .visible = visible(),
        .decorated = gtk_window_get_decorated(window_) != FALSE,
    };
}

void web_window::set_decorated(bool decorated) {
    gtk_window_set_decorated(window_, decorated);
}

void web_window::move_to(int x, int y) {
    gtk_window_move(window_, x, y);
    normal_.x = x;
    normal_.y = y;
}

void web_window::resize_to(int width, int height) {
    gtk_window_resize(window_, width, height);
    normal_.width = width;
    normal_.height = height;
}

void web_window::maximize() {
    gtk_window_maximize(window_);
}

void web_window::enter_fullscreen() {
    gtk_window_fullscreen(window_);
}

std::vector<monitor_area> monitor_areas() {
    std::vector<monitor_area> areas;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

bool windows_can_position_themselves() {
    GdkDisplay* display = gdk_display_get_default();
    return display && !GDK_IS_WAYLAND_DISPLAY(display);
}

void web_window::connect_geometry() {
    gtk_window_get_default_size(window_, &normal_.width, &normal_.height);
    gtk_window_get_position(window_, &normal_.x, &normal_.y);
    previous_normal_ = normal_;
    // The normal geometry is remembered while the window is neither maximized nor full screen,
    // so a maximized window is saved with the size it returns to.
    // Some window managers report the new size of a maximize before the new state. When the
    // geometry taken last already spans the whole work area, it was the maximize's, and the one
    // before it is the normal geometry.
    keep(connect<gboolean(GtkWidget*, GdkEventWindowState*)>(
        window_, "window-state-event", [this](GtkWidget* widget, GdkEventWindowState* event) {
            constexpr auto enlarged = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
            GdkWindow* surface = gtk_widget_get_window(widget);
            if ((event->new_window_state & enlarged) && !(state_ & enlarged) && surface) {
                GdkRectangle work_area{};
                gdk_monitor_get_workarea(
                    gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface),
                    &work_area);
                if (normal_.width >= work_area.width) {
                    normal_ = previous_normal_;
                }
            }
            state_ = event->new_window_state;
            return FALSE;
        }));
    keep(connect<gboolean(GtkWidget*, GdkEventConfigure*)>(
        window_, "configure-event", [this](GtkWidget*, GdkEventConfigure* event) {
            if ((state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0) {
                previous_normal_ = normal_;
                gtk_window_get_position(window_, &normal_.x, &normal_.y);
                normal_.width = event->width;
                normal_.height = event->height;
            }
            return FALSE;
        }));
}

} // namespace kelu::platform
