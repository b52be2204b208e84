// Building site windows: the window, its web view with the settings, scripts and hooks it is
// given, and where it appears.
#include "platform/engine_quirks.h"
#include "platform/web_context.h"
#include "platform/web_window.h"

namespace kelu::platform {

window_builder::window_builder(std::string label, std::string first_url)
    : label_(std::move(label)), first_url_(std::move(first_url)) {}

window_builder& window_builder::user_agent(std::string agent) {
    user_agent_ = std::move(agent);
    return *this;
}
window_builder& window_builder::initialization_script(std::string source) {
    scripts_.push_back(std::move(source));
    return *this;
}
window_builder& window_builder::hooks(web_window_hooks hooks) {
    hooks_ = std::move(hooks);
    return *this;
}
window_builder& window_builder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}
window_builder& window_builder::inner_size(int width, int height) {
    inner_size_ = {width, height};
    return *this;
}
window_builder& window_builder::min_inner_size(int width, int height) {
    min_inner_size_ = {width, height};
    return *this;
}
window_builder& window_builder::position(int x, int y) {
    position_ = {x, y};
    return *this;
}
window_builder& window_builder::related_to(WebKitWebView* opener) {
    related_ = opener;
    return *this;
}
window_builder& window_builder::default_size(int width, int height) {
    default_size_ = {width, height};
    return *this;
}
window_builder& window_builder::hidden() {
    hidden_ = true;
    return *this;
}
window_builder& window_builder::zoom(double level) {
    zoom_ = level;
    return *this;
}
window_builder& window_builder::with_menu_bar() {
    menu_bar_ = true;
    return *this;
}
window_builder& window_builder::on_page_committed(std::function<void(web_window&)> hook) {
    hooks_.page_committed = std::move(hook);
    return *this;
}
window_builder&
window_builder::on_page_finished(std::function<void(web_window&, bool succeeded)> hook) {
    hooks_.page_finished = std::move(hook);
    return *this;
}
window_builder& window_builder::on_cover_done(std::function<void(web_window&)> hook) {
    hooks_.cover_done = std::move(hook);
    return *this;
}
window_builder& window_builder::cover(cover_description description) {
    cover_ = std::move(description);
    return *this;
}

bool prefers_dark_appearance() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    g_autofree char* theme = nullptr;
    if (settings) {
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &theme, nullptr);
    }
    const char* forced = g_getenv("GTK_THEME");
    return prefer_dark || (theme && g_str_has_suffix(theme, "-dark")) ||
           (forced && (g_str_has_suffix(forced, ":dark") || g_str_has_suffix(forced, "-dark")));
}

namespace {

// Paints the window itself in `colour`, which shows wherever the view has not drawn yet.
void paint_window_background(GtkWindow* window, const GdkRGBA& colour) {
    g_autofree char* rgba = gdk_rgba_to_string(&colour);
    std::string css = std::string("window { background-color: ") + rgba + "; }";
    auto provider = gobject_ptr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A provider of `css` for one widget only.
void style_widget(GtkWidget* widget, const std::string& css) {
    auto provider = gobject_ptr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The probing layer: the icon in the middle of the background colour, breathing (a little smaller
// and fainter, and back, every 1.6 s; still where the desktop turns animations off).
GtkWidget* make_probing_layer(GtkOverlay* overlay, const cover_description& description,
                              const GdkRGBA& colour) {
    GtkWidget* layer = gtk_event_box_new();
    g_autofree char* rgba = gdk_rgba_to_string(&colour);
    style_widget(layer, std::string("* { background-color: ") + rgba + "; }");
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_resource_at_scale(
        description.icon_resource.c_str(), description.icon_size, description.icon_size, TRUE,
        nullptr);
    GtkWidget* image = icon ? gtk_image_new_from_pixbuf(icon) : gtk_image_new();
    gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
    style_widget(image, "@keyframes breathe {"
                        "  0% { -gtk-icon-transform: scale(1); opacity: 1; }"
                        "  50% { -gtk-icon-transform: scale(0.94); opacity: 0.8; }"
                        "  100% { -gtk-icon-transform: scale(1); opacity: 1; } }"
                        "* { animation: breathe 1.6s ease-in-out infinite; }");
    gtk_container_add(GTK_CONTAINER(layer), image);
    gtk_overlay_add_overlay(overlay, layer);
    gtk_widget_show_all(layer);
    return layer;
}

// The cover page's view: a related view, sharing the page's web process (no second process starts
// for it), laid beneath the probing layer, in the background colour until it draws.
WebKitWebView* make_cover_page(GtkOverlay* overlay, WebKitWebView* page,
                               WebKitUserContentManager* content, WebKitSettings* settings,
                               const GdkRGBA& colour) {
    auto* cover = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", page,
                                               "user-content-manager", content, "settings",
                                               settings, nullptr));
    webkit_web_view_set_background_color(cover, &colour);
    gtk_overlay_add_overlay(overlay, GTK_WIDGET(cover));
    gtk_overlay_reorder_overlay(overlay, GTK_WIDGET(cover), 0);
    gtk_widget_show(GTK_WIDGET(cover));
    return cover;
}

} // namespace

const GdkRGBA& window_builder::cover_colour() const {
    return prefers_dark_appearance() ? cover_->dark : cover_->light;
}

std::expected<web_window*, std::string> window_builder::build() {
    if (find_window(label_)) {
        return std::unexpected("a window labelled " + label_ + " already exists");
    }
    GApplication* application = g_application_get_default();
    if (!web_context() || !GTK_IS_APPLICATION(application)) {
        return std::unexpected(std::string("the application is not running"));
    }

    auto content = gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const std::string& source : scripts_) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }

    auto settings = gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
    if (!user_agent_.empty()) {
        webkit_settings_set_user_agent(settings.get(), user_agent_.c_str());
    }
    // Calls use the camera and the microphone inside the page; the permission hook decides who.
    // WebRTC stays on where the engine was built without it (as Debian's is), so that an engine
    // built with it connects calls with no change here.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings.get(),
                                                    web_context_settings().mock_capture_devices);
    webkit_settings_set_enable_developer_extras(settings.get(),
                                                web_context_settings().developer_extras);

    GtkWidget* view_widget =
        related_ ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related_,
                                           "user-content-manager", content.get(), "settings",
                                           settings.get(), nullptr))
                 : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                           "user-content-manager", content.get(), "settings",
                                           settings.get(), nullptr));
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    webkit_web_view_set_zoom_level(view, zoom_);

    GtkWidget* window_widget = gtk_application_window_new(GTK_APPLICATION(application));
    auto* window = GTK_WINDOW(window_widget);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_widget), menu_bar_);
    gtk_window_set_title(window, title_.c_str());
    // The label as the window role lets window managers (and tests) tell windows apart.
    gtk_window_set_role(window, label_.c_str());
    if (min_inner_size_) {
        gtk_widget_set_size_request(view_widget, min_inner_size_->first, min_inner_size_->second);
    }
    auto size = inner_size_.value_or(default_size_);
    gtk_window_set_default_size(window, size.first, size.second);
    if (position_) {
        gtk_window_move(window, position_->first, position_->second);
    }
    GtkWidget* overlay = nullptr;
    if (!cover_) {
        gtk_container_add(GTK_CONTAINER(window), view_widget);
    } else {
        // The window and the page beneath the cover in the cover's colour: wherever nothing has
        // been drawn yet, that colour shows.
        overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), view_widget);
        paint_window_background(window, cover_colour());
        webkit_web_view_set_background_color(view, &cover_colour());
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show(overlay);
    }
    gtk_widget_show(view_widget);

    auto owned = std::make_unique<web_window>(web_window::build_key{}, label_, window, view,
                                              std::move(hooks_));
    web_window* built = owned.get();
    register_window(std::move(owned));
    built->connect_hooks();

    if (related_) {
        // The engine loads the requested page itself and tells us the geometry the page asked for.
        built->keep(
            connect<void(WebKitWebView*)>(view, "ready-to-show", [window](WebKitWebView* shown) {
                GdkRectangle requested{};
                webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(shown),
                                                      &requested);
                window_geometry geometry = quirks::requested_geometry(requested);
                if (geometry.position) {
                    gtk_window_move(window, geometry.position->first, geometry.position->second);
                }
                if (geometry.size) {
                    gtk_window_resize(window, geometry.size->first, geometry.size->second);
                }
                gtk_widget_show(GTK_WIDGET(window));
                gtk_window_present(window);
            }));
    } else {
        // The page first, so that its connection to the site opens while the web process starts;
        // the probe then goes out on it while the web process sets up the page.
        built->load(first_url_);
        if (overlay) {
            const GdkRGBA colour = cover_colour();
            built->start_cover(*cover_, make_probing_layer(GTK_OVERLAY(overlay), *cover_, colour),
                               [overlay = GTK_OVERLAY(overlay), view, content, settings, colour] {
                                   return make_cover_page(overlay, view, content.get(),
                                                          settings.get(), colour);
                               });
        }
        if (!hidden_) {
            gtk_widget_show(window_widget);
        }
    }
    return built;
}

} // namespace kelu::platform
