// The application object and its event loop: one GtkApplication whose id is the build's
// identifier, so there is one KELU per user session. A second launch hands its request (activate,
// or open with URIs) to the running instance over D-Bus and exits.
//
// run() blocks on the main thread until quit(); the handlers it is given run on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;

namespace kelu::platform {

struct application_handlers {
    // Once, when the event loop is ready. An error ends the process (fatal start-up failure).
    std::function<std::expected<void, std::string>()> setup;
    // The person launched KELU again (or a launcher activated it) while it runs.
    std::function<void()> reopen;
    // URIs handed to the application at launch or while it runs, in order.
    std::function<void(std::vector<std::string>)> open_uris;
    // The loop has ended; windows still exist (state can be saved).
    std::function<void()> exiting;
};

// An application action: what a menu item, a keyboard shortcut, the tray menu or a D-Bus caller
// activates. Any process on the session bus may activate actions, so an action takes no
// parameter and does only what the person could do from the menu.
struct action {
    std::string id; // the action's name, which menus refer to
    std::function<void()> activate;
    std::vector<std::string> accelerators; // the toolkit's notation: "<Primary>r", "F5"
    bool enabled = true;
};

// A menu of the menu bar: a title and entries; an entry with neither label nor action is a
// separator.
struct menu_entry {
    std::string label;
    std::string action;
};
struct menu {
    std::string title;
    std::vector<menu_entry> entries;
};

class application {
public:
    explicit application(std::string identifier);
    application(const application&) = delete;
    application& operator=(const application&) = delete;

    // Runs the event loop and returns the process's exit status, or the error that made setup
    // fail (the loop then ends before any other handler runs).
    std::expected<int, std::string> run(int argc, char** argv, application_handlers handlers);
    // Ends the event loop with status 0. Closing windows never does.
    void quit();
    // Ends the event loop and then replaces the process with the installed program, once the
    // single-instance name has been released.
    void restart();

    const std::string& identifier() const { return identifier_; }

    // From setup on, main thread: the actions and the menu bar (shown by the windows built with
    // window_builder::menu_bar). Failures are errors, since start-up stops on them.
    std::expected<void, std::string> add_action(action added);
    std::expected<void, std::string> set_menu_bar(const std::vector<menu>& menus);
    // Any thread; applied on the main loop. An unknown id changes nothing.
    void set_action_enabled(std::string id, bool enabled);

private:
    std::string identifier_;
    std::string executable_; // resolved at start: after an update it names the new program
    bool restart_requested_ = false;
    GtkApplication* running_ = nullptr; // while run() runs
};

// Opens a URI with the desktop's default handler (browser, mail program, URI handler). The result
// is not reported: a missing handler or a refusal is not the caller's concern.
void open_with_default_handler(const std::string& uri);

} // namespace kelu::platform
