// Small file jobs that several modules share: reading a whole file, and finding the running
// program (and so the bundle it belongs to). Plain C++ and the kernel's /proc; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace kelu::runtime {

// The file's bytes, or nothing when it cannot be read or is larger than `limit` bytes.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t limit = std::numeric_limits<std::size_t>::max());

// The path of the running program. Once an update has replaced it, the kernel reports the old
// file as "<path> (deleted)"; the path itself then holds the new version, which is what counts.
std::expected<std::filesystem::path, std::string> running_program();

// The bundle the running program belongs to: the folder above the bin/ that holds it.
std::expected<std::filesystem::path, std::string> running_bundle();

} // namespace kelu::runtime
