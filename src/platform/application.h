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

private:
    std::string identifier_;
    std::string executable_; // resolved at start: after an update it names the new program
    bool restart_requested_ = false;
};

// Opens a URI with the desktop's default handler (browser, mail program, URI handler). The result
// is not reported: a missing handler or a refusal is not the caller's concern.
void open_with_default_handler(const std::string& uri);

} // namespace kelu::platform
