/*
 * Turns the argument list into one of two answers: start KELU with the positions of the URI
 * arguments, or print a text and exit with a status. Options are read left to right, and the first
 * one that ends the run decides.
 */
#include "app/command_line.h"

namespace kelu::app {

namespace {

std::string help_text(std::string_view program) {
    std::string name(program);
    return "Usage: " + name +
           " [URI...]\n"
           "Shows your KELU workspace in its own window. A kelu: link names a page of the\n"
           "workspace, for example kelu://open?path=/chat/42; the window of the running KELU\n"
           "comes forward and shows that page, and KELU starts first when it is not running.\n"
           "\n"
           "Options:\n"
           "  -h, --help     show this text and exit\n"
           "      --version  show the version and exit\n";
}

} // namespace

command_line read_command_line(std::string_view program, std::span<const std::string_view> args,
                               std::string_view version) {
    start_with_uris start;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Before "--", this branch takes every argument that is not an option. After "--",
        // arguments beginning with "-" are dropped instead of kept, so {"a", "--", "-x", "b"}
        // gives positions 0 and 3.
        if (options_ended || !arg.starts_with('-')) {
            if (!arg.starts_with('-')) {
                start.uris.push_back(i);
            }
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "-h" || arg == "--help") {
            // Returns at once, so no argument after it is read: "--help --bogus" prints the help
            // with status 0.
            return answer_and_exit{.text = help_text(program)};
        } else if (arg == "--version") {
            return answer_and_exit{.text = "KELU " + std::string(version) + "\n"};
        } else {
            std::string name(program);
            return answer_and_exit{.text = name + ": unknown option '" + std::string(arg) +
                                           "'\nTry '" + name + " --help' for more information.\n",
                                   .to_standard_error = true,
                                   .status = usage_status};
        }
    }
    return start;
}

} // namespace kelu::app
