/*
 * Implements the descriptor-relative file helpers. remove_tree_at deletes a name, descending into
 * folders through descriptors opened with O_NOFOLLOW and removing each entry relative to its
 * parent's descriptor.
 */
#include "updates/fd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kelu::updates {
namespace {

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

unique_fd open_folder(int at, const char* name) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_DIRECTORY makes it fail on anything
    // that is not a folder.
    return unique_fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool exists_at(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_at(int folder, const char* name, const struct stat& expected) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && same_file(info, expected);
}

bool remove_tree_at(int parent, const char* name) {
    // Without AT_REMOVEDIR this removes files and links (a link is never followed); a name that is
    // already gone counts as removed.
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    // Only EISDIR, what Linux reports for a folder, goes on to emptying it; any other error is a
    // failure.
    if (errno != EISDIR) {
        return false;
    }
    // A folder that came without read, write or search permission for its owner (a package may
    // say so) could not be emptied by that owner; it is about to go, so the owner takes them back.
    struct stat info {};
    // Root is skipped, and the mode is changed only for a folder the caller owns that lacks some
    // owner permission.
    if (::geteuid() != 0 && ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmodat(parent, name, (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
    unique_fd folder = open_folder(parent, name);
    if (!folder) {
        return false;
    }
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate while folder stays open for the recursive calls.
    int listing_fd = ::dup(folder.get());
    std::unique_ptr<DIR, dir_closer> listing(listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr);
    if (!listing) {
        // When fdopendir fails, the duplicate is still open and is closed here.
        if (listing_fd >= 0) {
            ::close(listing_fd);
        }
        return false;
    }
    bool removed = true;
    while (dirent* entry = ::readdir(listing.get())) {
        std::string_view child = entry->d_name;
        if (child != "." && child != "..") {
            // The recursive call comes first, so every entry is tried even after an earlier
            // failure, and any single failure makes the result false.
            removed = remove_tree_at(folder.get(), entry->d_name) && removed;
        }
    }
    // The folder itself goes last; it cannot be removed while any entry is left, so a failed child
    // also makes this step fail.
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

} // namespace kelu::updates
