// Where a bundle keeps the application's icon files: a bundle is one folder with the program in
// bin/ and the icons in share/icons/hicolor/<n>x<n>/apps/<identifier>.png, as an installation and
// the build tree lay them out. The window and the notifications take their icons from there, so a
// bundle that is not on the desktop's data path still shows its own.
//
// Path work and file checks only; any thread; a missing file is left out, never an error.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace kelu::native {

// The icon files of the bundle whose program is `program`, one for each of the sizes (in pixels)
// that the bundle has, in the order of the sizes.
std::vector<std::filesystem::path> bundle_icon_files(const std::filesystem::path& program,
                                                     std::string_view identifier,
                                                     std::span<const int> sizes);

} // namespace kelu::native
