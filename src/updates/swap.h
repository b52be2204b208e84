// The renames that put an unpacked bundle in the place of the installed one, relative to folder
// descriptors. Used by the installer and by its privileged step, on the installing thread.
// Failures are error texts; see swap_bundle for what each failure leaves where.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "updates/fd.h"

namespace kelu::updates {

// A private folder for one installation ("kelu-update-<random>", mode 0700) in the folder open as
// `parent`, holding "new" for the unpacked bundle and "old" for the current one when it has to be
// moved aside. The descriptors stay valid whatever happens to the names meanwhile.
struct work_folder {
    std::string name;
    unique_fd parent; // its own descriptor of the folder holding it
    unique_fd fd;
    struct stat info {};
    unique_fd fresh; // the unpacked tree: "new" until it is swapped in
    struct stat fresh_info {};
};

std::expected<work_folder, std::string> make_work_folder(int parent);

// Removes what the installation left in the working folder and then the folder, but only what is
// known to be its own: "new" while it is still the unpacked tree, and the folder itself once
// empty. Anything else (a bundle that could not be put back) stays.
void discard_work_folder(const work_folder& work);

// The renames of the swap, named so that tests can make one of them fail.
enum class swap_step { exchange, move_aside, move_in, move_back, rescue };

struct swap_failure {
    std::string message;
    bool permission_denied = false; // refused before anything moved, for lack of rights
};

// "KELU.app" -> "KELU (previous version).app"; "kelu" -> "kelu (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle);

// Puts <work>/new in the place of the entry `name` in `bundle_parent`, which must be the folder
// `bundle`. One exchange of the two names when the file system can; otherwise the current bundle
// moves to <work>/old/<name> and the new one moves in, and a failed move-in puts the current
// bundle back or, failing that, beside its old place under the "(previous version)" name. When
// what came out of the bundle's place is not `bundle` (the name was changed meanwhile), it is put
// back and the swap fails, so that the caller never removes anything but the bundle it checked.
// On success, returns where the replaced bundle lies inside `work`.
// `inject` (tests) returns an errno value to make that step fail, or 0.
std::expected<std::string, swap_failure> swap_bundle(int bundle_parent, const std::string& name,
                                                     int work, const struct stat& bundle,
                                                     const std::function<int(swap_step)>& inject);

} // namespace kelu::updates
