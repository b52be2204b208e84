// The program's command line: `kelu [URI...]`, `kelu --help`, `kelu --version`. main() reads it
// before the toolkit starts, so help, the version and mistakes never start KELU or reach a running
// one; the URIs go on to the running instance, which takes the kelu: links among them.
// Pure; never fails: a mistake is an answer like the others.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelu::app {

// Run KELU with these arguments (positions in the argument list, program name not counted), in
// order. They are handed on as URIs; an argument that begins with "-" (possible after "--") is
// no URI and is left out.
struct start_with_uris {
    std::vector<std::size_t> uris;
};

// Print a text and end with a status, without starting anything.
struct answer_and_exit {
    std::string text;
    bool to_standard_error = false;
    int status = 0;
};

using command_line = std::variant<start_with_uris, answer_and_exit>;

// The status of a command line KELU does not understand.
inline constexpr int usage_status = 2;

// program: the name to show in texts, as the person typed it (usually "kelu").
// Options are read from left to right; the first of --help, --version or an unknown option
// decides. "--" ends the options.
command_line read_command_line(std::string_view program, std::span<const std::string_view> args,
                               std::string_view version);

} // namespace kelu::app
