// The find bar of one window: a search bar above the page with an entry, buttons for the previous
// and next match and a count, driving the engine's find controller (case-insensitive, wrapping
// around the page's end). Made the first time the person finds in the window; main thread; lives
// as long as its window.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gobject.h"

namespace kelu::platform {

// What the find bar says, in the person's language.
struct find_bar_texts {
    std::string placeholder; // the empty entry's hint
    std::string previous;    // the buttons' tooltips
    std::string next;
    std::string no_matches;
    // The count: the match shown and how many there are; `more` when the engine stopped
    // counting at `total`.
    std::function<std::string(unsigned shown, unsigned total, bool more)> position;
};

// Sets the texts of every find bar made afterwards; once, before the first.
void set_find_bar_texts(find_bar_texts texts);

class find_bar {
public:
    // Packs the bar, closed, at the top of `holder`, above the page's view.
    find_bar(GtkBox* holder, WebKitWebView* view);
    find_bar(const find_bar&) = delete;
    find_bar& operator=(const find_bar&) = delete;

    // Shows the bar with its entry focused and its text selected.
    void open();
    // The next or previous match; only opens the bar when it is closed or has no text.
    void next();
    void previous();
    // Hides the bar, empties it (as the toolkit's search bars do), takes the highlights off the
    // page and gives the keys back to the page.
    void close();
    bool is_open() const;

private:
    enum class step { first, next, previous };
    void search(step direction);
    void on_found();
    void on_counted(unsigned count);
    void on_not_found();
    void on_closed();
    void show_position();
    void show_count(const std::string& text, bool failed);

    WebKitWebView* view_;
    WebKitFindController* controller_; // the view's own
    GtkWidget* bar_;
    GtkWidget* entry_;
    GtkWidget* count_;
    // The searches sent to the engine and not yet answered, oldest first: each answer moves the
    // shown match as its request asked.
    std::deque<step> pending_;
    unsigned shown_ = 0; // 1-based, counted from the first match found; 0 for none
    unsigned total_ = 0; // as last counted
    bool more_ = false;  // the engine stopped counting at total_
    std::vector<signal_connection> connections_;
};

} // namespace kelu::platform
