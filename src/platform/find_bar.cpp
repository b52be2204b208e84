/*
 * Builds one window's find bar above its page and drives the engine's find controller. Typing
 * restarts the search from the first match. Enter, the buttons and Shift+Enter step to the next or
 * previous match. Each request is queued in pending_, and the controller's found or not-found
 * answer takes the oldest entry to move shown_. A separate match count sets total_, and
 * show_position joins the two into the label. Labels come from one shared slot that
 * set_find_bar_texts fills and each constructor reads.
 */
#include "platform/find_bar.h"

#include <algorithm>

namespace kelu::platform {

namespace {

// Beyond this many matches the count says "more"; the engine highlights as many.
constexpr unsigned max_matches = 1000;
// The search and the count use the same options, so the counted matches are the ones the search
// steps through.
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// A function-local static, made on first use; a bar built before set_find_bar_texts gets empty
// texts and no position function.
find_bar_texts& texts_slot() {
    static find_bar_texts texts;
    return texts;
}

// Screen readers say what the widget is for rather than its icon's name.
void name_for_screen_readers(GtkWidget* widget, const std::string& name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

GtkWidget* icon_button(const char* icon, const std::string& tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip.c_str());
    name_for_screen_readers(button, tooltip);
    gtk_widget_set_can_focus(button, FALSE); // the keys stay in the entry
    return button;
}

} // namespace

void set_find_bar_texts(find_bar_texts texts) {
    texts_slot() = std::move(texts);
}

find_bar::find_bar(GtkBox* holder, WebKitWebView* view)
    : view_(view), controller_(webkit_web_view_get_find_controller(view)) {
    const find_bar_texts& texts = texts_slot();
    entry_ = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), texts.placeholder.c_str());
    name_for_screen_readers(entry_, texts.placeholder);
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
    GtkWidget* previous = icon_button("go-up-symbolic", texts.previous);
    GtkWidget* next = icon_button("go-down-symbolic", texts.next);
    GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The linked style class draws the entry and the two buttons as one joined control.
    gtk_style_context_add_class(gtk_widget_get_style_context(linked), GTK_STYLE_CLASS_LINKED);
    gtk_container_add(GTK_CONTAINER(linked), entry_);
    gtk_container_add(GTK_CONTAINER(linked), previous);
    gtk_container_add(GTK_CONTAINER(linked), next);
    count_ = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(count_), GTK_STYLE_CLASS_DIM_LABEL);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_add(GTK_CONTAINER(row), linked);
    gtk_container_add(GTK_CONTAINER(row), count_);

    bar_ = gtk_search_bar_new();
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
    gtk_container_add(GTK_CONTAINER(bar_), row);
    // Escape in the entry closes the bar.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
    gtk_box_pack_start(holder, bar_, FALSE, FALSE, 0);
    // Moving the bar to index 0 puts it above children the holder already has, such as the page's
    // view.
    gtk_box_reorder_child(holder, bar_, 0);
    gtk_widget_show_all(bar_); // the bar stays folded away until its search mode is on

    // Each edit of the text starts over from the first match.
    connections_.push_back(connect<void(GtkSearchEntry*)>(
        entry_, "search-changed", [this](GtkSearchEntry*) { search(step::first); }));
    connections_.push_back(
        connect<void(GtkEntry*)>(entry_, "activate", [this](GtkEntry*) { this->next(); }));
    connections_.push_back(connect<gboolean(GtkWidget*, GdkEventKey*)>(
        entry_, "key-press-event", [this](GtkWidget*, GdkEventKey* event) -> gboolean {
            // Only Ctrl, Shift and Alt are compared, so a state of Shift plus Caps Lock still
            // counts as Shift alone and goes back, while Ctrl+Shift+Enter does not.
            constexpr auto modifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;
            bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
            if (enter && (event->state & modifiers) == GDK_SHIFT_MASK) {
                this->previous();
                // TRUE stops the entry from also emitting activate, which would step forward.
                return TRUE;
            }
            return FALSE;
        }));
    connections_.push_back(
        connect<void(GtkButton*)>(previous, "clicked", [this](GtkButton*) { this->previous(); }));
    connections_.push_back(
        connect<void(GtkButton*)>(next, "clicked", [this](GtkButton*) { this->next(); }));
    connections_.push_back(connect<void(GtkSearchBar*, GParamSpec*)>(
        bar_, "notify::search-mode-enabled", [this](GtkSearchBar*, GParamSpec*) {
            // The notify also fires when the bar opens; only closing clears the search.
            if (!is_open()) {
                on_closed();
            }
        }));
    // The engine reports a found match as one of one: the count comes from its counting.
    connections_.push_back(connect<void(WebKitFindController*, guint)>(
        controller_, "found-text", [this](WebKitFindController*, guint) { on_found(); }));
    connections_.push_back(connect<void(WebKitFindController*, guint)>(
        controller_, "counted-matches",
        [this](WebKitFindController*, guint count) { on_counted(count); }));
    connections_.push_back(connect<void(WebKitFindController*)>(
        controller_, "failed-to-find-text", [this](WebKitFindController*) { on_not_found(); }));
}

bool find_bar::is_open() const {
    return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_));
}

void find_bar::open() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
    gtk_widget_grab_focus(entry_); // an entry selects its text when it takes the focus
}

void find_bar::next() {
    // With no text there is nothing to step through, so the call only opens and focuses the bar.
    if (!is_open() || gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) {
        open();
        return;
    }
    search(step::next);
}

void find_bar::previous() {
    if (!is_open() || gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) {
        open();
        return;
    }
    search(step::previous);
}

void find_bar::close() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE); // on_closed follows
}

void find_bar::search(step direction) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    // Empty text ends the search, which removes the page's highlights and clears the count and
    // error style.
    if (!text || !*text) {
        webkit_find_controller_search_finish(controller_);
        shown_ = 0;
        show_count("", false);
        return;
    }
    // The step is queued before the request, so the answer that follows can be paired with it.
    pending_.push_back(direction);
    switch (direction) {
    case step::first:
        webkit_find_controller_search(controller_, text, find_options, max_matches);
        break;
    case step::next:
        webkit_find_controller_search_next(controller_);
        break;
    case step::previous:
        webkit_find_controller_search_previous(controller_);
        break;
    }
    // Counted again each time: the page may have changed since.
    webkit_find_controller_count_matches(controller_, text, find_options, max_matches);
}

void find_bar::on_found() {
    // An answer with no queued request is taken as a first match.
    step answered = step::first;
    if (!pending_.empty()) {
        answered = pending_.front();
        pending_.pop_front();
    }
    switch (answered) {
    case step::first:
        shown_ = 1;
        break;
    case step::next:
        // Stepping past the last counted match wraps: with total_ 5, shown_ 5 becomes 1 and shown_
        // 2 becomes 3. Before any count, shown_ just grows.
        shown_ = total_ > 0 && shown_ >= total_ ? 1 : shown_ + 1;
        break;
    case step::previous:
        // Stepping back from the first match wraps to the last: with total_ 5, shown_ 1 becomes 5.
        // Before any count it stays 1.
        shown_ = shown_ > 1 ? shown_ - 1 : std::max(total_, 1u);
        break;
    }
    show_position();
}

void find_bar::on_counted(unsigned count) {
    // The controller reports G_MAXUINT when it stops at the limit, so the total then shows as
    // max_matches with "more".
    more_ = count == G_MAXUINT;
    total_ = more_ ? max_matches : count;
    show_position();
}

void find_bar::show_position() {
    const find_bar_texts& texts = texts_slot();
    // Without a position function no count is shown.
    if (shown_ == 0 || total_ == 0 || !texts.position) {
        return; // nothing found, or not counted yet
    }
    // The page may have fewer matches than before: shown_ 7 against a new total_ 4 shows 4 of 4.
    shown_ = std::min(shown_, total_);
    show_count(texts.position(shown_, total_, more_), false);
}

void find_bar::on_not_found() {
    // A failed search also answers the oldest request, which keeps the queue in step with later
    // answers.
    if (!pending_.empty()) {
        pending_.pop_front();
    }
    shown_ = 0;
    show_count(texts_slot().no_matches, true);
}

void find_bar::on_closed() {
    webkit_find_controller_search_finish(controller_);
    show_count("", false);
    GtkWidget* toplevel = gtk_widget_get_toplevel(bar_);
    // Focus moves to the page only when the entry still has it, so focus the person put elsewhere
    // is not taken away.
    if (GTK_IS_WINDOW(toplevel) && gtk_window_get_focus(GTK_WINDOW(toplevel)) == entry_) {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
}

void find_bar::show_count(const std::string& text, bool failed) {
    gtk_label_set_text(GTK_LABEL(count_), text.c_str());
    // The error style goes on the entry, not on the count label.
    GtkStyleContext* style = gtk_widget_get_style_context(entry_);
    if (failed) {
        gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
    } else {
        gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
    }
}

} // namespace kelu::platform
