/*
 * Reads whole files under a byte cap, finds the running program through the kernel's
 * /proc/self/exe link, and takes the bundle as the folder above that program's bin/. Failures come
 * back as nullopt or as an error text, never as exceptions.
 */
#include "runtime/files.h"

#include <fstream>
#include <string_view>
#include <system_error>

namespace kelu::runtime {

std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content;
    char buffer[64 * 1024];
    // The second test catches the last, short chunk: read fails at end of file, but gcount still
    // holds the bytes it got.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        // content.size() never exceeds limit, so the subtraction cannot wrap; a file exactly limit
        // bytes long is still returned.
        if (static_cast<std::size_t>(in.gcount()) > limit - content.size()) {
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

std::expected<std::filesystem::path, std::string> running_program() {
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        return std::unexpected("cannot find the running program: " + error.message());
    }
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted)) {
        program.resize(program.size() - deleted.size());
    }
    return std::filesystem::path(program);
}

std::expected<std::filesystem::path, std::string> running_bundle() {
    auto program = running_program();
    if (!program) {
        return std::unexpected(program.error());
    }
    // For /opt/app/bin/app this is /opt/app/bin, and the bundle is /opt/app.
    auto bin = program->parent_path();
    if (bin.filename() != "bin" || bin.parent_path() == bin) {
        return std::unexpected("the running program " + program->string() +
                               " is not in the bin folder of a bundle");
    }
    return bin.parent_path();
}

} // namespace kelu::runtime
