// The working folder of an installation and the renames that put an unpacked bundle in the place
// of the installed one, relative to folder descriptors. Used by the installer and by its
// privileged step, on the installing thread. Failures are error texts; see swap_bundle for what
// each failure leaves where.
//
// An installation may be stopped at any point (killed, or the machine loses power). Whatever it
// had done, the bundle's name holds a complete bundle, the old one or the new one; only on a file
// system that cannot exchange two names is there a moment without one, and then the old bundle
// lies complete beside its place under the "(previous version)" name. What a stopped installation
// leaves in its working folder is removed by the next one (remove_abandoned_work_folders).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "updates/fd.h"

namespace kelu::updates {

// The points of an installation after which something on disk has changed, in their order; tests
// stop an installation at each of them to see that what it leaves is safe.
enum class install_step {
    working_folder, // the working folder made, "new" and "old" empty in it
    unpacked,       // the new bundle complete in "new" and written to disk
    exchanged,      // the bundles' names exchanged: the old bundle in "new"
    moved_aside,    // without exchange: the old bundle moved aside, nothing in its place
    moved_in,       // without exchange: the new bundle in place
    retired,        // without exchange: the old bundle moved into "new"
    old_removed,    // the old bundle deleted
    finished,       // the working folder removed
};
using step_observer = std::function<void(install_step)>;

// A private folder for one installation ("kelu-update-" and 16 hexadecimal digits, mode 0700) in
// the folder open as `parent`, holding "new" for the unpacked bundle and "old" for the current
// one when it is moved aside without an exchange. The installation holds a lock on the folder as
// long as it runs, so that another one can tell a working folder in use from an abandoned one. The
// descriptors stay valid whatever happens to the names meanwhile.
struct work_folder {
    std::string name;
    unique_fd parent; // its own descriptor of the folder holding it
    unique_fd fd;     // locked
    struct stat info {};
    unique_fd fresh; // the unpacked tree: "new" until it is swapped in
    struct stat fresh_info {};
};

std::expected<work_folder, std::string> make_work_folder(int parent);

// Removes what the installation left in the working folder and then the folder, but only what is
// known to be its own: "new" while it is still the unpacked tree, and the folder itself once
// empty. Anything else (a bundle that could not be put back) stays.
void discard_work_folder(const work_folder& work);

// After a successful swap: deletes the replaced bundle, which lies in the working folder's "new"
// (it is deleted only while it is that bundle).
void remove_replaced_bundle(const work_folder& work, const struct stat& replaced);

// Removes the working folders that installations of this process's user left when they were
// stopped, in the folder open as `folder`: folders (not links) named like working folders, owned
// by this user and private to it, whose lock nobody holds. One whose "old" is not empty is kept:
// it holds the only copy of a bundle moved aside. Nothing else in the folder is touched.
void remove_abandoned_work_folders(int folder);

// The renames of the swap, named so that tests can make one of them fail.
enum class swap_step { exchange, move_aside, move_in, move_back };

struct swap_failure {
    std::string message;
    bool permission_denied = false; // refused before anything moved, for lack of rights
};

// "KELU.app" -> "KELU (previous version).app"; "kelu" -> "kelu (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle);

// Puts <work>/new in the place of the entry `name` in `bundle_parent`, which must be the folder
// `bundle`: one exchange of the two names when the file system can. Otherwise the current bundle
// moves aside, beside its place under the "(previous version)" name when that name is free (so
// that it is found there if the installation is stopped before the new one is in) or else into
// <work>/old; the new one moves in, and the old one then moves into <work>/new. A failed move-in
// puts the current bundle back or, failing that, leaves it where it was moved aside. When what
// came out of the bundle's place is not `bundle` (the name was changed meanwhile), it is put back
// and the swap fails, so that the caller never removes anything but the bundle it checked. Each
// rename is written to disk before the next step.
// On success the replaced bundle lies in <work>/new, unless it could not be moved there from its
// "(previous version)" place; see remove_replaced_bundle.
// `inject` (tests) returns an errno value to make that step fail, or 0; `reached` (tests) is told
// each step done.
std::expected<void, swap_failure> swap_bundle(int bundle_parent, const std::string& name, int work,
                                              const struct stat& bundle,
                                              const std::function<int(swap_step)>& inject,
                                              const step_observer& reached);

} // namespace kelu::updates
