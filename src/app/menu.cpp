// on_menu: the one handler of every custom menu and tray item, by id.
#include "shell/menu.h"

#include "app/app.h"
#include "native/kelu_native.h"
#include "updates/manager.h"

namespace kelu::app {

void on_menu(handle& app, const std::string& id) {
    switch (shell::command_for(id)) {
    case shell::menu_command::open:
        if (auto window = main_window(app)) {
            show(**window);
        }
        return;
    case shell::menu_command::home:
        web::open_path(app.web, shell::home_path);
        return;
    case shell::menu_command::settings:
        web::open_path(app.web, shell::settings_path);
        return;
    case shell::menu_command::back:
        in_main(app, std::string(shell::back_script));
        return;
    case shell::menu_command::forward:
        in_main(app, std::string(shell::forward_script));
        return;
    case shell::menu_command::reload:
        // The launch page may only be loaded by the application itself, so on the launch screen
        // the window reloads it rather than the page.
        if (platform::web_window* main = platform::find_window("main");
            main && main->uri() == launch_page_url) {
            show(*main);
            main->reload();
            return;
        }
        in_main(app, std::string(shell::reload_script));
        return;
    case shell::menu_command::check_updates:
        updates::check_in_background(true);
        return;
    case shell::menu_command::notification_settings:
        kelu_open_notification_settings();
        return;
    case shell::menu_command::restart_update:
        app.shell.restart();
        return;
    case shell::menu_command::quit:
        app.shell.quit();
        return;
    case shell::menu_command::none:
        return;
    }
}

} // namespace kelu::app
