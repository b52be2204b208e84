#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "build_settings.h"
#include "native/kelu_native.h"
#include "native/native.h"
#include "notifications/decisions.h"
#include "notifications/notifications.h"
#include "platform/gobject.h"
#include "runtime/files.h"
#include "runtime/main_loop.h"
#include "runtime/threads.h"
#include "strings/strings.h"

namespace kelu::notifications {

namespace {

constexpr const char* marker_name = "notifications-blocked-noticed";

// What the notice offers as the way back to notifications.
struct remedy {
    const char* message;
    bool open_settings;
};

// Settings help only where a notification server runs and the desktop's notification settings are
// installed; with no server at all, nothing in the settings can bring notifications back.
remedy remedy_here(const strings::Strings& texts) {
    if (!native::notification_server_found()) {
        return {texts.notifications_unavailable_message, false};
    }
    return {texts.notifications_off_message, native::notification_settings_available()};
}

// Brings the main window forward and shows the notice over it, on the main thread, and waits (on
// the calling thread) for the person's answer: true when "Open Settings" was chosen.
bool ask_on_main_thread(const std::function<GtkWindow*()>& show_main_window) {
    const strings::Strings& texts = strings::t();
    const remedy offered = remedy_here(texts);
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> chosen = answer->get_future();
    runtime::post_to_main([answer, &texts, offered, show_main_window] {
        GtkWindow* parent = show_main_window();
        GtkWidget* dialog =
            gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE,
                                   "%s", texts.notifications_off_title);
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", offered.message);
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts.not_now, GTK_RESPONSE_CANCEL);
        if (offered.open_settings) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), texts.open_settings, GTK_RESPONSE_ACCEPT);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        } else {
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        gtk_window_set_title(GTK_WINDOW(dialog), "KELU");
        gtk_window_set_role(GTK_WINDOW(dialog), "notifications-notice");
        // The dialog owns the connection; its first answer is the one that counts.
        platform::connect<void(GtkDialog*, gint)>(
            dialog, "response",
            [answer, answered = false](GtkDialog* shown, gint response) mutable {
                if (!answered) {
                    answered = true;
                    answer->set_value(response == GTK_RESPONSE_ACCEPT);
                }
                gtk_widget_destroy(GTK_WIDGET(shown));
            })
            .release();
        gtk_window_present(GTK_WINDOW(dialog));
    });
    return chosen.get();
}

void run_notice(const std::function<GtkWindow*()>& show_main_window) {
    // 1. Let start-up settle first.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // 2. Only when notifications are denied (or the module is not ready).
    if (kelu_notifications_status() != 1) {
        return;
    }
    // 3.-4. Once per version.
    std::filesystem::path folder =
        std::filesystem::path(g_get_user_config_dir()) / std::string(build::identifier);
    std::filesystem::path marker = folder / marker_name;
    if (already_noticed(runtime::read_file(marker), build::version)) {
        return;
    }
    // 5.-6. The marker goes first, so a notice cut short is not shown again for this version.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    {
        std::ofstream out(marker, std::ios::binary | std::ios::trunc);
        out << build::version;
    }
    // 7.-9. Bring the main window forward, ask over it, and open the settings when asked to.
    if (ask_on_main_thread(show_main_window)) {
        kelu_open_notification_settings();
    }
}

} // namespace

std::expected<void, std::string>
notice_blocked_notifications(std::function<GtkWindow*()> show_main_window) {
    return runtime::spawn_detached([show = std::move(show_main_window)] { run_notice(show); });
}

} // namespace kelu::notifications
