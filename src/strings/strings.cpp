/*
 * Holds the English and Italian text tables and chooses one per process. for_language looks only
 * at the first two letters of a language code, and t() makes that choice once from
 * preferred_language, then serves the same table to every later caller. The choice is published
 * through an atomic pointer: readers take the fast path once it is set, and std::call_once makes
 * concurrent first callers wait for a single lookup.
 */
#include "strings/strings.h"

#include <atomic>
#include <mutex>

#include "native/native.h"

namespace kelu::strings {

// The fallback table, used for any language other than Italian.
const Strings english{
    .open_app = "Open KELU",
    .settings = "Settings\u2026",
    .check_for_updates = "Check for Updates\u2026",
    .restart_to_update = "Restart to Update",
    .hide_app = "Hide KELU",
    .hide_others = "Hide Others",
    .show_all = "Show All",
    .quit_app = "Quit KELU",
    .edit = "Edit",
    .undo = "Undo",
    .redo = "Redo",
    .cut = "Cut",
    .copy = "Copy",
    .paste = "Paste",
    .select_all = "Select All",
    .view = "View",
    .reload = "Reload",
    .back = "Back",
    .forward = "Forward",
    .home = "Home",
    .enter_full_screen = "Enter Full Screen",
    .window = "Window",
    .minimize = "Minimize",
    .zoom = "Zoom",
    .close_window = "Close Window",
    .update_ready_title = "Update ready",
    .update_ready_body = "Click to restart KELU on the new version.",
    .up_to_date = "You're on the latest version of KELU.",
    .update_check_failed = "Couldn't check for updates.",
    .download_complete_title = "Download complete",
    .download_complete_body = "Click to show it in the file manager.",
    .notification_settings = "Notification Settings\u2026",
    .notifications_off_title = "KELU notifications are turned off",
    .notifications_off_message =
        "Without notifications you won't see messages and calls while KELU is in the background. "
        "You can turn them back on in Settings.",
    .open_settings = "Open Settings",
    .not_now = "Not Now",
    .notifications_unavailable_message =
        "Without notifications you won't see messages and calls while KELU is in the background. "
        "This desktop has no notification service, so KELU cannot show notifications here.",
    .about_app = "About KELU",
    .find_in_page = "Find in page",
    .find_previous = "Previous match",
    .find_next = "Next match",
    .find_no_matches = "No matches",
    .find_match_position = "{shown} of {total}",
};

// Its designated initializers must follow the member order of Strings, as C++ requires, and a
// member left out would be a null pointer.
const Strings italian{
    .open_app = "Apri KELU",
    .settings = "Impostazioni\u2026",
    .check_for_updates = "Controlla aggiornamenti\u2026",
    .restart_to_update = "Riavvia per aggiornare",
    .hide_app = "Nascondi KELU",
    .hide_others = "Nascondi altre",
    .show_all = "Mostra tutte",
    .quit_app = "Esci da KELU",
    .edit = "Modifica",
    .undo = "Annulla",
    .redo = "Ripeti",
    .cut = "Taglia",
    .copy = "Copia",
    .paste = "Incolla",
    .select_all = "Seleziona tutto",
    .view = "Vista",
    .reload = "Ricarica",
    .back = "Indietro",
    .forward = "Avanti",
    .home = "Home",
    .enter_full_screen = "Schermo intero",
    .window = "Finestra",
    .minimize = "Contrai",
    .zoom = "Ridimensiona",
    .close_window = "Chiudi finestra",
    .update_ready_title = "Aggiornamento pronto",
    .update_ready_body = "Clicca per riavviare KELU con la nuova versione.",
    .up_to_date = "Hai gi\u00e0 l'ultima versione di KELU.",
    .update_check_failed = "Non \u00e8 stato possibile controllare gli aggiornamenti.",
    .download_complete_title = "Download completato",
    .download_complete_body = "Clicca per vederlo nel gestore dei file.",
    .notification_settings = "Impostazioni notifiche\u2026",
    .notifications_off_title = "Le notifiche di KELU sono disattivate",
    .notifications_off_message =
        "Senza notifiche non vedrai messaggi e chiamate quando KELU \u00e8 in secondo piano. "
        "Puoi riattivarle nelle Impostazioni.",
    .open_settings = "Apri Impostazioni",
    .not_now = "Non ora",
    .notifications_unavailable_message =
        "Senza notifiche non vedrai messaggi e chiamate quando KELU \u00e8 in secondo piano. "
        "Questo desktop non ha un servizio di notifiche, quindi KELU non pu\u00f2 mostrarle qui.",
    .about_app = "Informazioni su KELU",
    .find_in_page = "Trova nella pagina",
    .find_previous = "Risultato precedente",
    .find_next = "Risultato successivo",
    .find_no_matches = "Nessun risultato",
    .find_match_position = "{shown} di {total}",
};

const Strings& for_language(std::string_view code) {
    // Codes shorter than two bytes fall through to English; "it_IT", "IT" and "ita" all give
    // Italian, while "i" and an empty code give English.
    if (code.size() >= 2) {
        const auto lower = [](char ch) {
            // Folds ASCII letters only, so the result does not depend on the C locale.
            return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        };
        if (lower(code[0]) == 'i' && lower(code[1]) == 't') {
            return italian;
        }
    }
    return english;
}

const char* spelling_dictionary(const Strings& texts) {
    // Compares addresses, so only the italian object itself gives "it_IT"; a copy of its contents
    // gives "en_US".
    return &texts == &italian ? "it_IT" : "en_US";
}

std::string preferred_language() {
    return native::preferred_language();
}

namespace {

// STRINGS: set once by the first call of t(), never changed.
std::atomic<const Strings*> chosen{nullptr};
std::once_flag choosing;

} // namespace

const Strings& t() {
    // Once the table has been chosen, this acquire load, paired with the release store below,
    // returns it without touching the once_flag.
    if (const Strings* table = chosen.load(std::memory_order_acquire)) {
        return *table;
    }
    // Concurrent first callers block here until the one running lookup has stored its result; if
    // that lookup throws, call_once leaves the flag unset and a later caller tries again.
    std::call_once(choosing, [] {
        chosen.store(&for_language(preferred_language()), std::memory_order_release);
    });
    // Not null here: call_once only returns normally after the store has been made.
    return *chosen.load(std::memory_order_acquire);
}

} // namespace kelu::strings
