// What a window offers around its page, with a real engine: the find bar and its keys, the
// context menu without the items that lead away, the spell checker's guesses in both languages,
// the print dialog, and scripts evaluated apart from the page's own.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/find_bar.h"
#include "runtime/main_loop.h"
#include "support/gui_fixture.h"
#include "support/named_rows.h"

namespace kelu::platform {
namespace {

using namespace std::chrono_literals;

// The first widget of the type at or under `root`, internal children included.
GtkWidget* find_widget(GtkWidget* root, GType type) {
    // A match at the root ends the search before any child is looked at, so the result is the
    // first match in depth-first order, root first; for example, bar() called on a search bar
    // returns the bar itself.
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
        return root;
    }
    // A widget that neither matches nor is a container ends its branch with null.
    if (!GTK_IS_CONTAINER(root)) {
        return nullptr;
    }
    // gtk_container_forall passes only one user pointer to a plain C callback, so the wanted type
    // and the result travel together here; the lambda captures nothing, which lets it convert to
    // that function pointer.
    struct search {
        GType type;
        GtkWidget* found = nullptr;
    } state{type};
    // forall, unlike foreach, also visits internal children, which is how the entry and count
    // label inside the find bar's GtkSearchBar are reached.
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
            auto* looking = static_cast<search*>(data);
            // The walk cannot be stopped early, so once something is found the remaining children
            // are passed over by this check.
            if (!looking->found) {
                looking->found = find_widget(child, looking->type);
            }
        },
        &state);
    return state.found;
}

// A key as the toolkit gets it from the display, sent to the window that has `widget`.
void press_key(GtkWidget* widget, guint keyval, GdkModifierType state = GdkModifierType(0)) {
    // The event goes to the toplevel's GdkWindow, so the window must already be realized;
    // otherwise the assertion returns from this helper before anything is sent.
    GdkWindow* surface = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    ASSERT_TRUE(surface);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The keycode and group are looked up on the current keymap; a keyval with no entry leaves
    // count at 0, and the event then carries keycode 0 and group 0.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                      &keys, &count);
    // A press followed by a release, as a real keystroke gives; handlers that act on either one
    // see both.
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event holds its own reference on the window, which gdk_event_free drops, so it is
        // taken here.
        event->key.window = GDK_WINDOW(g_object_ref(surface));
        event->key.send_event = FALSE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = count > 0 ? keys[0].keycode : 0;
        event->key.group = count > 0 ? keys[0].group : 0;
        // The default seat's keyboard is attached as the device, as on an event read from the
        // display.
        gdk_event_set_device(
            event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        // gtk_main_do_event handles the event at once, but work it sets off, such as a search, may
        // finish later, so callers poll with run_until.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// A right click at a point of the view, as the engine gets it from the display.
void right_click(web_window& window, double x, double y) {
    // Unlike press_key, the event goes to the view's own GdkWindow, so x and y are in the view's
    // coordinates.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.view()));
    ASSERT_TRUE(surface);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(surface));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = GDK_BUTTON_SECONDARY;
        gdk_event_set_device(
            event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Runs the script apart from the page's own scripts and spins the main loop for up to 10 s; it
// returns the result string, or nothing both when the script gave no result, such as a throw, and
// when no answer came in time.
std::optional<std::string> evaluate(web_window& window, const std::string& script) {
    // The outer optional records that the callback ran, and the inner one holds what it was given,
    // so an answer of nothing still ends the wait.
    std::optional<std::optional<std::string>> answered;
    window.evaluate_isolated(script, [&](std::optional<std::string> result) { answered = result; });
    if (!test::run_until([&] { return answered.has_value(); }, 10s)) {
        return std::nullopt;
    }
    return *answered;
}

// The items of the context menu the window lets through, as the engine's action names ("-" for
// a separator), or nothing when it shows no menu.
std::optional<std::vector<std::string>> context_menu_at(web_window& window, double x, double y) {
    // Stays empty unless the engine emits context-menu, so a right click that brings no menu
    // returns nothing.
    std::optional<std::vector<std::string>> shown;
    auto seen =
        connect<gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*)>(
            window.view(), "context-menu",
            [&](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                WebKitHitTestResult*) -> gboolean {
                // The class of the engine's action enum is referenced so each stock action can be
                // turned into its nick, for example "copy-link-to-clipboard"; it is released once
                // all items are read.
                auto* actions = static_cast<GEnumClass*>(
                    g_type_class_ref(webkit_context_menu_action_get_type()));
                std::vector<std::string> items;
                for (GList* entry = webkit_context_menu_get_items(menu); entry;
                     entry = entry->next) {
                    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
                    GEnumValue* value =
                        g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
                    // A separator is written "-" whatever its action, and an action the enum does
                    // not know becomes "?".
                    items.emplace_back(webkit_context_menu_item_is_separator(item) ? "-"
                                       : value ? value->value_nick
                                               : "?");
                }
                g_type_class_unref(actions);
                shown = std::move(items);
                return TRUE; // the test looks; nothing pops up
            });
    right_click(window, x, y);
    // The result is not checked here; after 3 s without the signal, shown is still empty, which is
    // how the "page" row expects nothing.
    test::run_until([&] { return shown.has_value(); }, 3s);
    return shown;
}

// The labels of the spelling guesses in the context menu at a point.
std::vector<std::string> spelling_guesses_at(web_window& window, double x, double y) {
    std::optional<std::vector<std::string>> guesses;
    auto seen =
        connect<gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*)>(
            window.view(), "context-menu",
            [&](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                WebKitHitTestResult*) -> gboolean {
                std::vector<std::string> labels;
                for (GList* entry = webkit_context_menu_get_items(menu); entry;
                     entry = entry->next) {
                    auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
                    // Only items whose stock action is a spelling guess are kept, so other entries
                    // in the same menu are ignored.
                    if (webkit_context_menu_item_get_stock_action(item) ==
                        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
                        // The engine keeps an item's label only on its toolkit action.
                        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                        labels.emplace_back(
                            gtk_action_get_label(webkit_context_menu_item_get_action(item)));
                        G_GNUC_END_IGNORE_DEPRECATIONS
                    }
                }
                guesses = std::move(labels);
                return TRUE;
            });
    right_click(window, x, y);
    test::run_until([&] { return guesses.has_value(); }, 3s);
    // With no menu, the single label "(no menu)" comes back: a correct-word row then fails its
    // emptiness check, and a misspelt row cannot find its guess.
    return guesses.value_or(std::vector<std::string>{"(no menu)"});
}

// ---- Find in page

constexpr const char* find_page = "<p id=a>Kelu one</p><p id=b>two kelu</p><p id=c>KELU three</p>"
                                  "<p id=d>four</p><input id=field>";

// Each test gets a shown window on find_page, with the find bar's texts set so its count label can
// be compared as plain strings.
class find_bar_test : public test::gui_test {
protected:
    void SetUp() override {
        set_find_bar_texts({
            .placeholder = "Find",
            .previous = "Previous",
            .next = "Next",
            .no_matches = "none",
            .position =
                [](unsigned shown, unsigned total, bool more) {
                    // For example, shown 2, total 3 and more false give "2/3", and more true gives
                    // "2/3+".
                    return std::to_string(shown) + "/" + std::to_string(total) + (more ? "+" : "");
                },
        });
        // The paragraphs a, b and c contain "kelu" in three different cases; d and the input field
        // do not contain it.
        window = window_on(find_page, {});
        ASSERT_TRUE(window);
        gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    }

    // Looked up afresh on every call, so each helper sees the widgets as they are now.
    GtkWidget* bar() { return find_widget(GTK_WIDGET(window->gtk_window()), GTK_TYPE_SEARCH_BAR); }
    GtkWidget* entry() { return find_widget(bar(), GTK_TYPE_SEARCH_ENTRY); }
    std::string count() {
        // The first label under the bar is taken as the count; the tests expect it to read ""
        // while the bar is closed.
        return gtk_label_get_text(GTK_LABEL(find_widget(bar(), GTK_TYPE_LABEL)));
    }
    bool open() { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar())); }
    // The paragraph holding the page's selection, which the engine moves to the match it shows.
    std::string selected() {
        // The script gives the id of the element holding the selection's anchor, or "" when there
        // is no selection; "(no answer)" stands for a failed or timed-out evaluation.
        return evaluate(*window, "getSelection().rangeCount ? "
                                 "getSelection().anchorNode.parentElement.id : ''")
            .value_or("(no answer)");
    }
    // Waits until the bar shows the count and the page the match.
    void expect_at(const std::string& expected_count, const std::string& paragraph) {
        // Finding completes through the main loop, so the count is polled for up to 5 s, while the
        // selection is read only once afterwards.
        EXPECT_TRUE(test::run_until([&] { return count() == expected_count; }, 5s))
            << "count " << count() << ", expected " << expected_count;
        EXPECT_EQ(selected(), paragraph);
    }

    web_window* window = nullptr;
};

// The search ignores case, so "kelu" matches all three paragraphs; find_next from 3/3 wraps to
// 1/3, and find_previous from 1/3 wraps to 3/3.
TEST_F(find_bar_test, counts_and_moves_between_matches_ignoring_case_and_wrapping_both_ways) {
    window->open_find_bar();
    ASSERT_TRUE(bar());
    EXPECT_TRUE(open());
    // Opening the bar puts the keyboard focus in its entry.
    EXPECT_EQ(gtk_window_get_focus(window->gtk_window()), entry());
    gtk_entry_set_text(GTK_ENTRY(entry()), "kelu");
    expect_at("1/3", "a");
    window->find_next();
    expect_at("2/3", "b");
    window->find_next();
    expect_at("3/3", "c");
    window->find_next();
    expect_at("1/3", "a");
    window->find_previous();
    expect_at("3/3", "c");
    window->find_previous();
    expect_at("2/3", "b");
}

TEST_F(find_bar_test, enter_and_shift_enter_move_and_escape_closes_and_gives_the_page_the_keys) {
    window->open_find_bar();
    gtk_entry_set_text(GTK_ENTRY(entry()), "KELU");
    expect_at("1/3", "a");
    // Return moves on one match, Shift+Return goes back one, and Escape hides the bar; focus then
    // returns to the view and the count clears.
    press_key(entry(), GDK_KEY_Return);
    expect_at("2/3", "b");
    press_key(entry(), GDK_KEY_Return, GDK_SHIFT_MASK);
    expect_at("1/3", "a");
    press_key(entry(), GDK_KEY_Escape);
    EXPECT_TRUE(test::run_until([&] { return !open(); }, 5s));

    EXPECT_EQ(gtk_window_get_focus(window->gtk_window()), GTK_WIDGET(window->view()));
    EXPECT_EQ(count(), "");
}

TEST_F(find_bar_test, says_when_nothing_matches_and_starts_afresh_when_reopened) {
    window->open_find_bar();
    gtk_entry_set_text(GTK_ENTRY(entry()), "nowhere");
    EXPECT_TRUE(test::run_until([&] { return count() == "none"; }, 5s)) << count();
    // When nothing matches, the entry gets the "error" style class, and a later match removes it.
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(entry()), "error"));
    gtk_entry_set_text(GTK_ENTRY(entry()), "four");
    expect_at("1/1", "d");
    EXPECT_FALSE(gtk_style_context_has_class(gtk_widget_get_style_context(entry()), "error"));

    // Asked again while open, the bar keeps its text, selected, ready to be typed over.
    window->open_find_bar();
    // These start at -1, so the check below shows whether the call filled them in.
    int start = -1;
    int end = -1;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry()), &start, &end));
    // The span (0, 4) is the whole of "four", so typing replaces it.
    EXPECT_EQ(std::pair(start, end), std::pair(0, 4));

    window->close_find_bar();
    EXPECT_FALSE(open());
    EXPECT_EQ(count(), "");
    // F3 opens a closed bar empty, as the toolkit's search bars do.
    window->find_next();
    EXPECT_TRUE(open());
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry())), "");
    gtk_entry_set_text(GTK_ENTRY(entry()), "two");
    expect_at("1/1", "b");
}

// The editing shortcuts are application actions acting on the page; typed into the find bar's
// entry, they must edit the entry and leave the page alone.
TEST_F(find_bar_test, editing_keys_typed_into_the_entry_stay_in_it) {
    // The test binds its own app.paste action to Ctrl+V; any activation is counted, and a nonzero
    // count would mean the accelerator took the key from the entry.
    GApplication* application = g_application_get_default();
    ASSERT_TRUE(GTK_IS_APPLICATION(application));
    int page_pastes = 0;
    auto paste = gobject_ptr<GSimpleAction>::adopt(g_simple_action_new("paste", nullptr));
    auto counted = connect<void(GSimpleAction*, GVariant*)>(
        paste.get(), "activate", [&](GSimpleAction*, GVariant*) { ++page_pastes; });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(paste.get()));
    // gtk_application_set_accels_for_action takes a null-terminated list.
    const char* keys[] = {"<Primary>v", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.paste", keys);

    // The clipboard holds "kelu", so a paste into the entry shows up as its text.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "kelu", -1);
    window->open_find_bar();
    // press_key needs a realized toplevel, which a realized entry implies.
    ASSERT_TRUE(test::run_until([&] { return gtk_widget_get_realized(entry()); }, 5s));
    // "<Primary>" is Control on this platform, so this key matches the accelerator set above.
    press_key(entry(), GDK_KEY_v, GDK_CONTROL_MASK);
    EXPECT_TRUE(test::run_until(
        [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry()))) == "kelu"; }, 5s))
        << gtk_entry_get_text(GTK_ENTRY(entry()));
    EXPECT_EQ(page_pastes, 0);
}

// ---- The context menu

// A link, an image, a video and text, each at a point of the page.
constexpr const char* menu_page =
    "<body style='margin:0'>"
    "<a href='https://kelu.example/file' style='display:block;height:50px;font-size:40px'>link</a>"
    "<img style='display:block;width:100px;height:100px' src='data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg"
    "=='>"
    "<video style='display:block;width:100px;height:100px' src='data:video/webm,' controls></video>"
    "<div style='height:100px'>text</div>"
    "<textarea style='display:block;width:300px;height:60px'>words</textarea></body>";

// The points are in view coordinates, chosen from menu_page's stacked blocks: link y 0–50, image
// 50–150, video 150–250, text 250–350, textarea 350–410; for example, y 100 falls on the image.
struct menu_case {
    const char* name;
    double x, y;
    std::optional<std::vector<std::string>> expected; // nothing: no menu at all
};

// Gives gtest the row's name to print in failure messages.
void PrintTo(const menu_case& row, std::ostream* out) {
    *out << row.name;
}

// Every action that opens a window or moves the page, which no menu may offer.
const std::vector<std::string> leading_away{
    "open-link",
    "open-link-in-new-window",
    "open-image-in-new-window",
    "open-frame-in-new-window",
    "open-video-in-new-window",
    "open-audio-in-new-window",
    "go-back",
    "go-forward",
    "stop",
    "reload",
};

class context_menu_test : public test::gui_test, public ::testing::WithParamInterface<menu_case> {
protected:
    // Every test builds its own window and waits until it is mapped, since the right click goes to
    // the view's GdkWindow.
    void check_menu() {
        web_window* window = window_on(menu_page, {});
        ASSERT_TRUE(window);
        gtk_widget_show(GTK_WIDGET(window->gtk_window()));
        ASSERT_TRUE(
            test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->view())); }, 5s));
        test::run_for(300ms); // the page's first layout
        auto shown = context_menu_at(*window, GetParam().x, GetParam().y);
        EXPECT_EQ(shown, GetParam().expected);
        // Apart from the exact list, each item is checked against leading_away; with no menu the
        // loop sees an empty list and checks nothing.
        for (const std::string& item : shown.value_or(std::vector<std::string>{})) {
            EXPECT_EQ(std::ranges::count(leading_away, item), 0) << item;
        }
    }
};

TEST_P(context_menu_test, offers_what_an_application_window_does) {
    check_menu();
}

using items = std::vector<std::string>;

// The "page" point (300, 300) lies in the text block but to the right of its text, so the hit is
// plain page.
INSTANTIATE_TEST_SUITE_P(
    table, context_menu_test,
    ::testing::Values(menu_case{"link", 20, 25,
                                items{"download-link-to-disk", "copy-link-to-clipboard"}},
                      menu_case{"image", 20, 100,
                                items{"download-image-to-disk", "copy-image-to-clipboard",
                                      "copy-image-url-to-clipboard"}},
                      menu_case{"video", 20, 200,
                                items{"media-play", "media-mute", "toggle-media-controls",
                                      "toggle-media-loop", "enter-video-fullscreen"}},
                      // Back, forward, stop and reload were all it had: no menu is shown.
                      menu_case{"page", 300, 300, std::nullopt},
                      menu_case{"text_field", 20, 380,
                                items{"cut", "copy", "paste", "delete", "-", "select-all",
                                      "insert-emoji", "-", "unicode"}}),
    test::row_name);

// The development build's windows offer the inspector; the product's never do.
class inspector_menu_test : public context_menu_test {
protected:
    // Runs once before this suite's tests, starting with developer_extras set; the rows below
    // expect "-" and "inspect-element" to be added.
    static void SetUpTestSuite() {
        auto options = context_options();
        options.developer_extras = true;
        start(options);
    }
};

TEST_P(inspector_menu_test, adds_inspect_element_in_development_builds) {
    check_menu();
}

// With developer extras on, the page point that otherwise gets no menu now shows one holding a
// single item.
INSTANTIATE_TEST_SUITE_P(table, inspector_menu_test,
                         ::testing::Values(menu_case{"link", 20, 25,
                                                     items{"download-link-to-disk",
                                                           "copy-link-to-clipboard", "-",
                                                           "inspect-element"}},
                                           menu_case{"page", 300, 300, items{"inspect-element"}}),
                         test::row_name);

// ---- Spelling

struct spelling_case {
    const char* name;
    const char* dictionary;
    const char* word;
    bool misspelt;
    // Rows with misspelt false leave this null, and the test never reads it for them.
    const char* guess; // one of the engine's guesses for a misspelt word
};

void PrintTo(const spelling_case& row, std::ostream* out) {
    *out << row.name;
}

class spelling_test : public test::gui_test, public ::testing::WithParamInterface<spelling_case> {};
class spelling_test_start : public test::gui_test {};

TEST_P(spelling_test, the_engine_checks_fields_against_the_dictionary_given) {
    const spelling_case& row = GetParam();
    // Only the row's dictionary is enabled, so the same word can count as correct or wrong
    // depending on it.
    enable_spell_checking({row.dictionary});
    // The textarea sits at the top left with a 40px font, so the point (30, 25) falls on the word.
    web_window* window =
        window_on(std::string("<body style='margin:0'><textarea id=t spellcheck=true "
                              "style='margin:0;font-size:40px;width:500px;height:200px'>") +
                      row.word + "</textarea></body>",
                  {});
    ASSERT_TRUE(window);
    gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    ASSERT_TRUE(
        test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->view())); }, 5s));
    // The field is focused and the caret placed after the first letter, and the 500 ms wait gives
    // the checker time to mark the word before the right click.
    window->evaluate_script("t.focus(); t.setSelectionRange(1, 1);");
    test::run_for(500ms);
    std::vector<std::string> guesses = spelling_guesses_at(*window, 30, 25);
    if (!row.misspelt) {
        // A correct word gives no guess items; front() runs only when this check fails, and the
        // list is then not empty.
        EXPECT_TRUE(guesses.empty()) << guesses.front();
        return;
    }
    EXPECT_FALSE(guesses.empty()) << row.word << " counts as a word of " << row.dictionary;
    EXPECT_NE(std::ranges::find(guesses, row.guess), guesses.end())
        << row.guess << " is not among the " << guesses.size() << " guesses";
}

// "grazie" is misspelt under en_US but correct under it_IT, and "hello" is the reverse, so the
// dictionary alone decides the result.
INSTANTIATE_TEST_SUITE_P(
    table, spelling_test,
    ::testing::Values(spelling_case{"english_typo", "en_US", "helo", true, "hello"},
                      spelling_case{"english_word", "en_US", "hello", false, nullptr},
                      spelling_case{"italian_word_in_english", "en_US", "grazie", true, "graze"},
                      spelling_case{"italian_typo", "it_IT", "buongiornoo", true, "buongiorno"},
                      spelling_case{"italian_word", "it_IT", "grazie", false, nullptr},
                      spelling_case{"english_word_in_italian", "it_IT", "hello", true, "hallo"}),
    test::row_name);

// What needs the person to be using a page (the spell checker's dictionary) starts at the first key
// or button pressed in any page, once, and not before.
TEST_F(spelling_test_start, waits_for_the_first_key_or_click_in_a_page) {
    int started = 0;
    when_pages_first_used([&started] { ++started; });
    web_window* window = window_on("<textarea id=t></textarea>", {});
    ASSERT_TRUE(window);
    gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    ASSERT_TRUE(
        test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->view())); }, 5s));
    // Gives loading time to end, so a hook run by showing or loading the page would already have
    // been counted.
    test::run_for(300ms);
    EXPECT_EQ(started, 0) << "showing and loading a page is not using it";
    // A button press counts as using the page, and the hook runs at once.
    right_click(*window, 10, 10);
    EXPECT_EQ(started, 1);
    // A key and then another click leave the count at 1.
    press_key(GTK_WIDGET(window->view()), GDK_KEY_a);
    right_click(*window, 10, 10);
    EXPECT_EQ(started, 1) << "once";
}

// ---- Printing

class print_test : public test::gui_test {};

TEST_F(print_test, shows_the_print_dialog_over_the_window_once_and_escape_cancels_it) {
    web_window* window = window_on("<p>to print</p>", {});
    ASSERT_TRUE(window);
    gtk_widget_show(GTK_WIDGET(window->gtk_window()));
    // Filled in from inside the timer, because print() does not return while its dialog is open.
    struct seen_dialog {
        bool found = false;
        bool over_window = false;
        bool modal = false;
        int dialogs = 0;
    } seen;
    // Print dialogs are found by type name among the visible toplevels.
    auto print_dialogs = [] {
        std::vector<GtkWindow*> found;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* entry = toplevels; entry; entry = entry->next) {
            if (g_str_equal(G_OBJECT_TYPE_NAME(entry->data), "GtkPrintUnixDialog") &&
                gtk_widget_get_visible(GTK_WIDGET(entry->data))) {
                found.push_back(GTK_WINDOW(entry->data));
            }
        }
        // Only the list is freed; the windows in it are left alone.
        g_list_free(toplevels);
        return found;
    };
    // The dialog runs its own loop inside print(): look at it from there, then press Escape.
    auto look = runtime::every(100ms, [&] {
        // The timer keeps firing every 100 ms while print()'s loop runs.
        std::vector<GtkWindow*> dialogs = print_dialogs();
        // seen.found makes the checks and the Escape happen once, however often the timer fires.
        if (dialogs.empty() || seen.found) {
            return;
        }
        seen.found = true;
        window->print(); // a second request while the dialog is open does nothing
        // Counted after the second request, so 1 means no second dialog was opened.
        seen.dialogs = static_cast<int>(print_dialogs().size());
        seen.over_window = gtk_window_get_transient_for(dialogs.front()) == window->gtk_window();
        seen.modal = gtk_window_get_modal(dialogs.front());
        // Escape cancels the dialog, which lets print() return.
        press_key(GTK_WIDGET(dialogs.front()), GDK_KEY_Escape);
    });
    // After 20 s, any dialog still shown is cancelled so print() returns and the test fails on its
    // expectations rather than hanging.
    auto give_up = runtime::after(20s, [&] {
        for (GtkWindow* dialog : print_dialogs()) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
    });
    // Both timers fire from within this call, and the expectations after it read what they
    // recorded.
    window->print();
    EXPECT_TRUE(seen.found);
    EXPECT_TRUE(seen.over_window);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.dialogs, 1);
    EXPECT_TRUE(print_dialogs().empty());
}

// ---- Scripts apart from the page's

class isolated_script_test : public test::gui_test {};

// The page script sets pageOnly and replaces RTCPeerConnection; the isolated world shares the
// document, so it sees the title, but it sees neither of those globals.
TEST_F(isolated_script_test, sees_the_document_but_not_the_page_scripts_globals) {
    web_window* window = window_on("<title>shown</title><script>window.pageOnly = 1; "
                                   "window.RTCPeerConnection = function fake() {};</script>",
                                   {});
    ASSERT_TRUE(window);
    EXPECT_EQ(evaluate(*window, "typeof pageOnly"), "undefined");
    EXPECT_EQ(evaluate(*window, "document.title"), "shown");
    // The answer is "false" because the isolated world's RTCPeerConnection is not the page's
    // function.
    EXPECT_EQ(evaluate(*window, "String(window.RTCPeerConnection).includes('fake')"), "false");
    // A throw gives nothing, the same as a timeout.
    EXPECT_EQ(evaluate(*window, "throw new Error('no')"), std::nullopt);
}

// The evaluation is asked for at once, while the data URI is still loading; the answer must come
// from the loaded document, whose title is "loaded".
TEST_F(isolated_script_test, asked_while_the_page_loads_answers_from_the_loaded_page) {
    auto built = window_builder("main", "data:text/html,<title>loaded</title>").build();
    ASSERT_TRUE(built);
    EXPECT_EQ(evaluate(**built, "document.title"), "loaded");
}

} // namespace
} // namespace kelu::platform
