// Every text that KELU itself shows (menu and tray items, its own notifications, the notice about
// blocked notifications, the find bar), in English and Italian. The language is chosen once per
// process from the first entry of the person's language list: Italian when it is Italian, English
// otherwise.
//
// Any thread may call t(); the first call asks the native module for the language, once, and
// callers that arrive meanwhile wait for its answer. Nothing here fails.
#pragma once

#include <string>
#include <string_view>

namespace kelu::strings {

// One language's texts: UTF-8, NUL-terminated, constant for the life of the program. The entries
// keep this order in both tables; new entries go after the last.
struct Strings {
    const char* open_app;
    const char* settings;
    const char* check_for_updates;
    const char* restart_to_update;
    const char* hide_app;
    const char* hide_others;
    const char* show_all;
    const char* quit_app;
    const char* edit;
    const char* undo;
    const char* redo;
    const char* cut;
    const char* copy;
    const char* paste;
    const char* select_all;
    const char* view;
    const char* reload;
    const char* back;
    const char* forward;
    const char* home;
    const char* enter_full_screen;
    const char* window;
    const char* minimize;
    const char* zoom;
    const char* close_window;
    const char* update_ready_title;
    const char* update_ready_body;
    const char* up_to_date;
    const char* update_check_failed;
    const char* download_complete_title;
    const char* download_complete_body;
    const char* notification_settings;
    const char* notifications_off_title;
    const char* notifications_off_message;
    const char* open_settings;
    const char* not_now;
    // The notice's message where no notification server runs, so no setting can help.
    const char* notifications_unavailable_message;
    // The application menu's About item; its text follows the desktop's usual "About <name>".
    const char* about_app;
    // The find bar above a page: the entry's placeholder, its two buttons' tooltips, and what it
    // says of the matches ("{shown}" and "{total}" stand for the numbers).
    const char* find_in_page;
    const char* find_previous;
    const char* find_next;
    const char* find_no_matches;
    const char* find_match_position;
};

extern const Strings english;
extern const Strings italian;

// Italian when the code's first two bytes are "it" in any letter case, English otherwise.
const Strings& for_language(std::string_view code);

// The spell checker's dictionary for the texts' language, as Debian's hunspell packages name
// theirs: "it_IT" with the Italian table, "en_US" otherwise.
const char* spelling_dictionary(const Strings& texts);

// The first entry of the person's language list, "en" when it is empty.
std::string preferred_language();

// The process-wide table, chosen on the first call.
const Strings& t();

} // namespace kelu::strings
