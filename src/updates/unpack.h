// Unpacking an update package (a gzip-compressed tar of the bundle, all entries under one
// top-level folder) into the folder that becomes the new bundle.
// Called by the installer and by its privileged step on the installing thread, after the
// signature has been verified. Failures are error texts; on failure the destination holds an
// unfinished tree the caller removes.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kelu::updates {

// Where an archive entry goes inside the new bundle, as path components with the top-level folder
// dropped. An empty list is the top-level folder itself. No value for a path that is absolute,
// holds "..", or lies under another top-level folder than `top` (set from the first entry).
std::expected<std::vector<std::string>, std::string> entry_destination(std::string_view path,
                                                                       std::string& top);

// The permission bits an unpacked entry keeps: no set-user-id, set-group-id or sticky bit, and no
// write permission for the group or others.
inline constexpr mode_t kept_mode_bits = 0755;

struct unpack_owner {
    uid_t uid;
    gid_t gid;
};

// Unpacks into the empty folder open as `destination`, keeping modification times and the kept
// permission bits, and giving every entry to `owner` when one is given.
// Trust boundary: even a signed package is unpacked as untrusted input. Every entry is created
// relative to folder descriptors opened without following links, never by a path name; an entry
// that would land outside the destination (absolute path, "..", a second top-level folder), one in
// the place of another or under a file or a link, a hard link, anything but a regular file, folder
// or symbolic link, and a symbolic link that does not resolve to an entry of the package (see
// bundle_tree) fails the whole unpacking. Links are created last, once all of them are known to
// resolve inside.
std::expected<void, std::string> unpack_package(std::span<const std::byte> package, int destination,
                                                std::optional<unpack_owner> owner = std::nullopt);

} // namespace kelu::updates
