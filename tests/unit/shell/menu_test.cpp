/*
 * Checks the shell's menu descriptions and the helpers around them: the application menu bar and
 * tray menu in English and Italian, the keyboard shortcuts each item carries, how an item id maps
 * to a command, zoom level stepping and clamping, the page action keys for find and print, and the
 * wording of the find bar's match count. Menus are compared through outline, which flattens each
 * menu to its title and a list of item strings, so one equality check covers order, labels,
 * separators and enabled state. Table-driven cases run as parameterized tests over rows of inputs
 * and expected results.
 */
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "shell/menu.h"
#include "support/named_rows.h"

namespace kelu::shell {
namespace {

// The menu bar as (title, items), a separator as "-", a disabled item with a leading "!".
std::vector<std::pair<std::string, std::vector<std::string>>>
outline(const std::vector<menu>& menus) {
    // Separators become "-" whatever their label; other items show their label, prefixed with "!"
    // when disabled, so "!Restart to Update" means present but not enabled.
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const menu& built : menus) {
        std::vector<std::string> items;
        for (const menu_item& item : built.items) {
            items.push_back(
                item.kind == item_kind::separator ? "-" : (item.enabled ? "" : "!") + item.label);
        }
        out.emplace_back(built.title, items);
    }
    return out;
}

TEST(app_menu, has_the_four_menus_in_order_with_their_texts_in_english_and_italian) {
    using outline_t = std::vector<std::pair<std::string, std::vector<std::string>>>;
    // Restart to Update is the only disabled item in either language, and the same four menus come
    // in the same order with the same separators in both.
    EXPECT_EQ(outline(app_menu(strings::english)),
              (outline_t{
                  {"KELU",
                   {"About KELU", "-", "Check for Updates\u2026", "Notification Settings\u2026",
                    "!Restart to Update", "-", "Settings\u2026", "-", "Hide KELU", "Show All", "-",
                    "Quit KELU"}},
                  {"Edit", {"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}},
                  {"View", {"Reload", "Back", "Forward", "Home", "-", "Enter Full Screen"}},
                  {"Window", {"Minimize", "Zoom", "-", "Close Window"}},
              }));
    EXPECT_EQ(
        outline(app_menu(strings::italian)),
        (outline_t{
            {"KELU",
             {"Informazioni su KELU", "-", "Controlla aggiornamenti\u2026",
              "Impostazioni notifiche\u2026", "!Riavvia per aggiornare", "-", "Impostazioni\u2026",
              "-", "Nascondi KELU", "Mostra tutte", "-", "Esci da KELU"}},
            {"Modifica",
             {"Annulla", "Ripeti", "-", "Taglia", "Copia", "Incolla", "Seleziona tutto"}},
            {"Vista", {"Ricarica", "Indietro", "Avanti", "Home", "-", "Schermo intero"}},
            {"Finestra", {"Contrai", "Ridimensiona", "-", "Chiudi finestra"}},
        }));
}

TEST(app_menu, custom_items_carry_the_ids_on_menu_knows_and_predefined_ones_none_of_them) {
    for (const menu& built : app_menu(strings::english)) {
        for (const menu_item& item : built.items) {
            // Custom items must map to a command; predefined items must not, so an id such as
            // quit-app never reaches the program's own quit command.
            if (item.kind == item_kind::custom) {
                EXPECT_NE(command_for(item.id), menu_command::none) << item.id;
            } else if (item.kind == item_kind::predefined) {
                EXPECT_EQ(command_for(item.id), menu_command::none) << item.id;
            }
        }
    }
}

TEST(app_menu, shortcuts_are_the_usual_ones_here) {
    std::map<std::string, std::vector<std::string>> shortcuts;
    for (const menu& built : app_menu(strings::english)) {
        for (const menu_item& item : built.items) {
            // Keyed by item id, the accelerators use the <Primary>, <Shift> and <Alt> modifier
            // syntax with key names such as comma and bracketleft.
            shortcuts[item.id] = item.accelerators;
        }
    }
    EXPECT_EQ(shortcuts["settings"], std::vector<std::string>{"<Primary>comma"});
    // Reload, back and forward each have a second key besides the <Primary> one.
    EXPECT_EQ(shortcuts["reload"], (std::vector<std::string>{"<Primary>r", "F5"}));
    EXPECT_EQ(shortcuts["back"], (std::vector<std::string>{"<Primary>bracketleft", "<Alt>Left"}));
    EXPECT_EQ(shortcuts["forward"],
              (std::vector<std::string>{"<Primary>bracketright", "<Alt>Right"}));
    EXPECT_EQ(shortcuts["home"], std::vector<std::string>{"<Primary><Shift>h"});
    EXPECT_EQ(shortcuts["quit-app"], std::vector<std::string>{"<Primary>q"});
    EXPECT_EQ(shortcuts["close-window"], std::vector<std::string>{"<Primary>w"});
    EXPECT_EQ(shortcuts["full-screen"], std::vector<std::string>{"F11"});
    EXPECT_EQ(shortcuts["paste"], std::vector<std::string>{"<Primary>v"});
    // Restart to Update has no shortcut.
    EXPECT_TRUE(shortcuts["restart-update"].empty());
}

TEST(tray_menu, has_open_the_two_shared_items_and_quit_and_no_restart) {
    std::vector<std::string> ids;
    std::vector<std::string> labels;
    for (const menu_item& item : tray_menu(strings::english)) {
        // Separator ids are shown as "-" and their labels come out empty, so the two vectors line
        // up item by item.
        ids.push_back(item.kind == item_kind::separator ? "-" : item.id);
        labels.push_back(item.label);
        // Tray items never carry keyboard shortcuts.
        EXPECT_TRUE(item.accelerators.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "-", "check-updates", "notification-settings",
                                             "-", "quit"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Open KELU", "", "Check for Updates\u2026",
                                                "Notification Settings\u2026", "", "Quit KELU"}));
    EXPECT_EQ(tray_menu(strings::italian).front().label, "Apri KELU");
}

struct dispatch_case {
    const char* name;
    const char* id;
    menu_command expected;
};

class dispatch_test : public ::testing::TestWithParam<dispatch_case> {};

TEST_P(dispatch_test, matches_whole_ids_exactly) {
    // command_for matches only the exact, case-sensitive id; the rows below show that a prefix, a
    // trailing space, upper case, an underscore spelling and the empty string all give none.
    EXPECT_EQ(command_for(GetParam().id), GetParam().expected);
}

// Predefined ids such as quit-app and about also give none, though they appear in the menus.
INSTANTIATE_TEST_SUITE_P(
    table, dispatch_test,
    ::testing::Values(dispatch_case{"open", "open", menu_command::open},
                      dispatch_case{"home", "home", menu_command::home},
                      dispatch_case{"back", "back", menu_command::back},
                      dispatch_case{"forward", "forward", menu_command::forward},
                      dispatch_case{"reload", "reload", menu_command::reload},
                      dispatch_case{"settings", "settings", menu_command::settings},
                      dispatch_case{"check_updates", "check-updates", menu_command::check_updates},
                      dispatch_case{"notification_settings", "notification-settings",
                                    menu_command::notification_settings},
                      dispatch_case{"restart_update", "restart-update",
                                    menu_command::restart_update},
                      dispatch_case{"quit", "quit", menu_command::quit},
                      dispatch_case{"upper_case", "Reload", menu_command::none},
                      dispatch_case{"prefix", "reloa", menu_command::none},
                      dispatch_case{"suffix", "reload ", menu_command::none},
                      dispatch_case{"predefined_quit", "quit-app", menu_command::none},
                      dispatch_case{"predefined_about", "about", menu_command::none},
                      dispatch_case{"underscore", "check_updates", menu_command::none},
                      dispatch_case{"empty", "", menu_command::none}),
    test::row_name);

TEST(zoom, steps_stay_on_the_grid_and_in_range) {
    // From 1.0 one step each way lands on 1.2 and 0.8; a zero step gives 1.0 from 1.6, and steps
    // past the ends clamp, so 0.2 stays down and 10.0 stays up.
    EXPECT_DOUBLE_EQ(next_zoom_level(1.0, 1), 1.2);
    EXPECT_DOUBLE_EQ(next_zoom_level(1.0, -1), 0.8);
    EXPECT_DOUBLE_EQ(next_zoom_level(1.6, 0), 1.0);
    EXPECT_DOUBLE_EQ(next_zoom_level(0.2, -1), 0.2);
    EXPECT_DOUBLE_EQ(next_zoom_level(10.0, 1), 10.0);
    double level = 1.0;
    // Fifty steps up pin the level at 10.0, and thirty steps down from there reach 4.0.
    for (int i = 0; i < 50; ++i) {
        level = next_zoom_level(level, 1);
    }
    for (int i = 0; i < 30; ++i) {
        level = next_zoom_level(level, -1);
    }
    EXPECT_DOUBLE_EQ(level, 4.0) << "fifty steps up end at the top, thirty down leave 4.0";
    // A level just off the grid is snapped before stepping, so 1.3000001 goes up to 1.6.
    EXPECT_DOUBLE_EQ(next_zoom_level(1.3000001, 1), 1.6) << "an off-grid level snaps first";
    // usable_zoom_level turns NaN, 0.0 and 11.0 into 1.0 and snaps an in-range value to the grid,
    // 1.19 to 1.2.
    EXPECT_DOUBLE_EQ(usable_zoom_level(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_DOUBLE_EQ(usable_zoom_level(0.0), 1.0);
    EXPECT_DOUBLE_EQ(usable_zoom_level(11.0), 1.0);
    EXPECT_DOUBLE_EQ(usable_zoom_level(1.19), 1.2);
}

TEST(page_actions, find_and_print_have_the_usual_keys_here) {
    std::map<std::string, std::pair<std::vector<std::string>, page_command>> actions;
    for (const page_action& action : page_actions()) {
        // Each page action is keyed by id with its keys and command; the size check then rules out
        // any action beyond these four.
        actions[action.id] = {action.accelerators, action.command};
    }
    using keys = std::vector<std::string>;
    EXPECT_EQ(actions["find"], std::pair(keys{"<Primary>f"}, page_command::find));
    EXPECT_EQ(actions["find-next"], std::pair(keys{"F3", "<Primary>g"}, page_command::find_next));
    EXPECT_EQ(actions["find-previous"],
              std::pair(keys{"<Shift>F3", "<Primary><Shift>g"}, page_command::find_previous));
    EXPECT_EQ(actions["print"], std::pair(keys{"<Primary>p"}, page_command::print));
    EXPECT_EQ(actions.size(), 4u);
}

// A key bound twice would act for only one of its actions.
TEST(page_actions, every_key_and_action_name_is_bound_once_across_menus_zoom_and_page_keys) {
    std::set<std::string> ids;
    std::set<std::string> accelerators;
    // insert().second is false for a value already in the set, so a repeated id or key fails with
    // its name in the message; ids and keys are pooled across the app menu, zoom actions and page
    // actions.
    auto add = [&](const std::string& id, const std::vector<std::string>& keys) {
        EXPECT_TRUE(ids.insert(id).second) << id;
        for (const std::string& key : keys) {
            EXPECT_TRUE(accelerators.insert(key).second) << key << " of " << id;
        }
    };
    for (const menu& built : app_menu(strings::english)) {
        for (const menu_item& item : built.items) {
            // Separators carry no action, so they are skipped.
            if (item.kind != item_kind::separator) {
                add(item.id, item.accelerators);
            }
        }
    }
    for (const zoom_action& zoom : zoom_actions()) {
        add(zoom.id, zoom.accelerators);
    }
    for (const page_action& action : page_actions()) {
        add(action.id, action.accelerators);
    }
}

struct position_case {
    const char* name;
    // texts is the language table to format with; more says counting stopped before the true
    // total.
    const strings::Strings* texts;
    unsigned shown;
    unsigned total;
    bool more;
    const char* expected;
};

// Lets failure messages name the row instead of printing its fields.
void PrintTo(const position_case& row, std::ostream* out) {
    *out << row.name;
}

class find_position_test : public ::testing::TestWithParam<position_case> {};

TEST_P(find_position_test, names_the_match_shown_and_the_count) {
    const position_case& row = GetParam();
    // The result names the shown match and the count in the table's wording, with "+" after the
    // count when more is set: shown 7 of 1000 with more gives "7 of 1000+", and Italian uses "di"
    // in place of "of".
    EXPECT_EQ(find_position(*row.texts, row.shown, row.total, row.more), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    table, find_position_test,
    ::testing::Values(
        position_case{"english_first", &strings::english, 1, 3, false, "1 of 3"},
        position_case{"english_last", &strings::english, 12, 12, false, "12 of 12"},
        position_case{"english_counting_stopped", &strings::english, 7, 1000, true, "7 of 1000+"},
        position_case{"italian_first", &strings::italian, 1, 3, false, "1 di 3"},
        position_case{"italian_counting_stopped", &strings::italian, 2, 1000, true, "2 di 1000+"}),
    test::row_name);

} // namespace
} // namespace kelu::shell
