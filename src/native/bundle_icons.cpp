/*
 * Builds the candidate icon paths of a bundle from the program's path and keeps only those that
 * exist as regular files.
 */
#include "native/bundle_icons.h"

#include <string>
#include <system_error>

namespace kelu::native {

std::vector<std::filesystem::path> bundle_icon_files(const std::filesystem::path& program,
                                                     std::string_view identifier,
                                                     std::span<const int> sizes) {
    // Two levels up from the program: /opt/app/bin/app gives /opt/app/share/icons/hicolor, and a
    // size of 48 then adds 48x48/apps/<identifier>.png.
    const std::filesystem::path hicolor =
        program.parent_path().parent_path() / "share" / "icons" / "hicolor";
    const std::string file_name = std::string(identifier) + ".png";
    std::vector<std::filesystem::path> files;
    for (const int size : sizes) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        std::filesystem::path file = hicolor / folder / "apps" / file_name;
        std::error_code error;
        // The error_code overload does not throw; any error counts as no file. Duplicate sizes
        // give duplicate paths.
        if (std::filesystem::is_regular_file(file, error)) {
            files.push_back(std::move(file));
        }
    }
    return files;
}

} // namespace kelu::native
