// What a window offers around its page: the find bar above it, printing, the context menu fit for
// an application, and scripts evaluated apart from the page's own.
#include "platform/find_bar.h"
#include "platform/web_window.h"
#include "runtime/guard.h"

namespace kelu::platform {

namespace {

// The script world of evaluate_isolated: the page's scripts cannot reach it.
constexpr const char* isolated_world = "kelu-application";

// The engine's items that would open a window or move the page elsewhere: where pages go is the
// navigation and new-window hooks' decision, and reloading is the application's own key.
bool leads_away(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return true;
    default:
        return false;
    }
}

// Takes those items out, with the separators that no longer stand between two items.
void fit_for_application(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> removed;
    bool after_item = false;
    WebKitContextMenuItem* separator = nullptr; // one kept so far after the last item
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (!after_item || separator) {
                removed.push_back(item);
            } else {
                separator = item;
            }
        } else if (leads_away(webkit_context_menu_item_get_stock_action(item))) {
            removed.push_back(item);
        } else {
            after_item = true;
            separator = nullptr;
        }
    }
    if (separator) {
        removed.push_back(separator);
    }
    for (WebKitContextMenuItem* item : removed) {
        webkit_context_menu_remove(menu, item);
    }
}

} // namespace

void web_window::connect_tools() {
    // The page's content moves into a box with room above it for the find bar. The window is not
    // realized yet, so nothing is drawn twice.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (content) {
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(window_), content);
        gtk_box_pack_end(GTK_BOX(box), content, TRUE, TRUE, 0);
        g_object_unref(content);
    }
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show(box);

    // A menu left with nothing in it is not shown.
    keep(connect<gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*)>(
        view_, "context-menu",
        [](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*) -> gboolean {
            fit_for_application(menu);
            return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
        }));
}

void web_window::open_find_bar() {
    if (!find_) {
        find_ = std::make_unique<find_bar>(GTK_BOX(gtk_bin_get_child(GTK_BIN(window_))), view_);
    }
    find_->open();
}

void web_window::find_next() {
    if (!find_) {
        open_find_bar();
        return;
    }
    find_->next();
}

void web_window::find_previous() {
    if (!find_) {
        open_find_bar();
        return;
    }
    find_->previous();
}

void web_window::close_find_bar() {
    if (find_) {
        find_->close();
    }
}

void web_window::print() {
    if (printing_) {
        return;
    }
    printing_ = true;
    std::weak_ptr<int> alive = alive_;
    auto operation = gobject_ptr<WebKitPrintOperation>::adopt(webkit_print_operation_new(view_));
    // The dialog runs a loop of its own until the person closes it; the engine keeps the
    // operation for as long as it prints. The window may be gone by then.
    webkit_print_operation_run_dialog(operation.get(), window_);
    if (!alive.expired()) {
        printing_ = false;
    }
}

void web_window::evaluate_isolated(const std::string& script,
                                   std::function<void(std::optional<std::string>)> answer) {
    using callback = std::function<void(std::optional<std::string>)>;
    auto evaluate = [view = view_, script, answer = std::move(answer)] {
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, isolated_world, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<callback> reply_to(static_cast<callback*>(data));
                g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                std::optional<std::string> text;
                if (value) {
                    g_autofree char* printed = jsc_value_to_string(value);
                    if (printed) {
                        text = printed;
                    }
                }
                runtime::guarded(*reply_to, text);
            },
            std::make_unique<callback>(answer).release());
    };
    if (!webkit_web_view_is_loading(view_)) {
        evaluate();
        return;
    }
    keep(connect<void(WebKitWebView*, WebKitLoadEvent)>(
        view_, "load-changed",
        [evaluate = std::move(evaluate), done = false](WebKitWebView*,
                                                       WebKitLoadEvent event) mutable {
            if (!done && event == WEBKIT_LOAD_FINISHED) {
                done = true;
                evaluate();
            }
        }));
}

} // namespace kelu::platform
