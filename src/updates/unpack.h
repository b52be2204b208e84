// Unpacking an update package (a gzip-compressed tar of the bundle, all entries under one
// top-level folder) into the folder that becomes the new bundle.
// Called by the installer on the updating worker thread, after the signature has been verified.
// Failures are error texts; on failure the destination holds an unfinished tree the caller removes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::updates {

// Where an archive entry goes inside the new bundle, as path components with the top-level folder
// dropped. An empty list is the top-level folder itself. No value for a path that is absolute,
// holds "..", or lies under another top-level folder than `top` (set from the first entry).
std::expected<std::vector<std::string>, std::string> entry_destination(std::string_view path,
                                                                       std::string& top);

// Whether a symbolic link stored at `components` (inside the new bundle) with this target stays
// inside the new bundle when resolved from the link's folder.
bool link_stays_inside(const std::vector<std::string>& components, std::string_view target);

// Unpacks into `destination`, an existing empty folder. Trust boundary: even a signed package is
// unpacked as untrusted input, so an entry that would land outside the destination (absolute path,
// "..", a second top-level folder, a symbolic link pointing out), a hard link, or anything but a
// regular file, folder or symbolic link fails the whole unpacking.
std::expected<void, std::string> unpack_package(std::span<const std::byte> package,
                                                const std::filesystem::path& destination);

} // namespace kelu::updates
