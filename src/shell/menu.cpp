/*
 * Builds the menu bar, the tray menu and the key-only actions as plain values from the translated
 * texts, and holds the zoom arithmetic and the lookup from custom item ids to commands. The
 * helpers custom, standard and separator fill menu_item, so each list reads as one line per item.
 */
#include "shell/menu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelu::shell {

namespace {

// Only the restart item passes enabled = false.
menu_item custom(std::string id, const char* label, std::vector<std::string> accelerators = {},
                 bool enabled = true) {
    return {item_kind::custom, std::move(id), label, std::move(accelerators), enabled};
}

// Predefined items are always enabled.
menu_item standard(std::string_view id, const char* label,
                   std::vector<std::string> accelerators = {}) {
    return {item_kind::predefined, std::string(id), label, std::move(accelerators), true};
}

menu_item separator() {
    return {item_kind::separator, "", "", {}, true};
}

} // namespace

std::vector<menu> app_menu(const strings::Strings& texts) {
    // The application menu's title is a fixed literal, not taken from texts; the restart item
    // starts disabled.
    return {
        {"KELU",
         {
             standard(predefined::about, texts.about_app),
             separator(),
             custom("check-updates", texts.check_for_updates),
             custom("notification-settings", texts.notification_settings),
             custom(std::string(restart_update_id), texts.restart_to_update, {}, false),
             separator(),
             custom("settings", texts.settings, {"<Primary>comma"}),
             separator(),
             standard(predefined::hide, texts.hide_app),
             standard(predefined::show_all, texts.show_all),
             separator(),
             standard(predefined::quit, texts.quit_app, {"<Primary>q"}),
         }},
        {texts.edit,
         {
             standard(predefined::undo, texts.undo, {"<Primary>z"}),
             standard(predefined::redo, texts.redo, {"<Primary><Shift>z", "<Primary>y"}),
             separator(),
             standard(predefined::cut, texts.cut, {"<Primary>x"}),
             standard(predefined::copy, texts.copy, {"<Primary>c"}),
             standard(predefined::paste, texts.paste, {"<Primary>v"}),
             standard(predefined::select_all, texts.select_all, {"<Primary>a"}),
         }},
        {texts.view,
         {
             custom("reload", texts.reload, {"<Primary>r", "F5"}),
             custom("back", texts.back, {"<Primary>bracketleft", "<Alt>Left"}),
             custom("forward", texts.forward, {"<Primary>bracketright", "<Alt>Right"}),
             custom("home", texts.home, {"<Primary><Shift>h"}),
             separator(),
             standard(predefined::full_screen, texts.enter_full_screen, {"F11"}),
         }},
        {texts.window,
         {
             standard(predefined::minimize, texts.minimize),
             standard(predefined::zoom, texts.zoom),
             separator(),
             standard(predefined::close_window, texts.close_window, {"<Primary>w"}),
         }},
    };
}

std::vector<menu_item> tray_menu(const strings::Strings& texts) {
    // "quit" here is a custom id that command_for maps to quit, while the menu bar's quit uses the
    // predefined "quit-app", which maps to none.
    return {
        custom("open", texts.open_app),
        separator(),
        custom("check-updates", texts.check_for_updates),
        custom("notification-settings", texts.notification_settings),
        separator(),
        custom("quit", texts.quit_app),
    };
}

std::vector<zoom_action> zoom_actions() {
    // The steps values are what next_zoom_level receives.
    return {
        {"zoom-in", {"<Primary>plus", "<Primary>equal", "<Primary>KP_Add"}, 1},
        {"zoom-out", {"<Primary>minus", "<Primary>KP_Subtract"}, -1},
        {"zoom-reset", {"<Primary>0", "<Primary>KP_0"}, 0},
    };
}

std::vector<page_action> page_actions() {
    return {
        {"find", {"<Primary>f"}, page_command::find},
        {"find-next", {"F3", "<Primary>g"}, page_command::find_next},
        {"find-previous", {"<Shift>F3", "<Primary><Shift>g"}, page_command::find_previous},
        {"print", {"<Primary>p"}, page_command::print},
    };
}

std::string find_position(const strings::Strings& texts, unsigned shown, unsigned total,
                          bool more) {
    std::string text = texts.find_match_position;
    // Replaces only the first occurrence, and leaves the text as it is when the placeholder is
    // missing.
    auto put = [&text](std::string_view placeholder, const std::string& value) {
        if (auto at = text.find(placeholder); at != std::string::npos) {
            text.replace(at, placeholder.size(), value);
        }
    };
    put("{shown}", std::to_string(shown));
    // For a text "{shown} of {total}", shown 3, total 1000 and more true give "3 of 1000+".
    put("{total}", std::to_string(total) + (more ? "+" : ""));
    return text;
}

namespace {

constexpr double zoom_step = 0.2;
constexpr double smallest_zoom = 0.2;
// smallest_zoom equals one step, so the lowest level is one step above zero.
constexpr double largest_zoom = 10.0;

} // namespace

// 1.37 gives round(6.85) = 7 steps, about 1.4.
double usable_zoom_level(double level) {
    // Written as a negation so that NaN, for which every comparison is false, also falls back to
    // 1.0; so does 15.
    if (!(level >= smallest_zoom && level <= largest_zoom)) {
        return 1.0;
    }
    // Levels stay on the grid of steps, so rounding errors never add up.
    return std::clamp(std::round(level / zoom_step) * zoom_step, smallest_zoom, largest_zoom);
}

double next_zoom_level(double level, int steps) {
    // 0 steps always reset to 1.0, whatever the level.
    if (steps == 0) {
        return 1.0;
    }
    // Counts in whole steps: 1.0 plus one step is 5 + 1 = 6 steps, 1.2; 10.0 plus one step is
    // 10.2, clamped to 10.
    return std::clamp(std::round(usable_zoom_level(level) / zoom_step + steps) * zoom_step,
                      smallest_zoom, largest_zoom);
}

menu_command command_for(std::string_view id) {
    // The array's size is written out, so it must be raised with each entry added.
    constexpr std::array<std::pair<std::string_view, menu_command>, 10> table{{
        {"open", menu_command::open},
        {"home", menu_command::home},
        {"back", menu_command::back},
        {"forward", menu_command::forward},
        {"reload", menu_command::reload},
        {"settings", menu_command::settings},
        {"check-updates", menu_command::check_updates},
        {"notification-settings", menu_command::notification_settings},
        {"restart-update", menu_command::restart_update},
        {"quit", menu_command::quit},
    }};
    for (const auto& [name, command] : table) {
        if (name == id) {
            return command;
        }
    }
    // Predefined ids such as "quit-app", and any unknown or differently cased id, land here.
    return menu_command::none;
}

} // namespace kelu::shell
