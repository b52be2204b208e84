// The life of the process: start-up in a fixed order, the event loop, the main window with its
// launch screen, and the two ways other code brings the main window forward (show, in_main).
//
// run() is called by main() on the main thread and returns the exit status. Everything that
// touches a window runs on the main thread; other threads reach the main window through in_main.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "app/commands.h"
#include "app/config.h"
#include "platform/application.h"
#include "platform/web_window.h"
#include "web/site_window.h"

namespace kelu::app {

// The application handle: one per process, alive from start-up until the process ends.
struct handle {
    // Wires the site windows' environment to this handle; the handle must not move afterwards.
    handle(config configuration, std::string bridge_script);
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;

    platform::application shell;
    config settings;
    permission_set permissions;
    web::environment web;
};

// APP: set once by setup before anything can need it; null before. Never cleared.
handle* app_handle();

int run(int argc, char** argv);

// The main window, built again (starting from the launch screen) when it no longer exists.
// An existing window is returned unchanged: not shown, focused or reloaded.
std::expected<platform::web_window*, std::string> main_window(handle& app);

// Un-minimise, show and focus; failures are not reported.
void show(platform::web_window& window);

// From any thread: on the main thread, get or create the main window, show it and evaluate the
// script in its page. Returns at once; every failure is dropped.
void in_main(handle& app, std::string script);

// A kelu: link: brings the main window forward when it names no page, otherwise opens the page it
// names with open_path. Main thread.
void handle_deep_link(handle& app, const url::url& link);
// URIs handed to the application (at launch or while it runs): each kelu: link among them goes to
// handle_deep_link, in order; anything else is ignored. Main thread.
void open_uris(handle& app, std::span<const std::string> uris);

// The one handler of the menu bar's and the tray's custom items, by id; unknown ids do nothing.
// Main thread.
void on_menu(handle& app, const std::string& id);

// The command dispatcher: checks a page's call against the permission set, decodes its arguments,
// runs the command and answers the page once. Main thread.
void handle_command(handle& app, platform::web_window& window, platform::invoke_call call,
                    std::shared_ptr<platform::invoke_reply> reply);

} // namespace kelu::app
