// File descriptors and the file work done relative to folder descriptors, shared by the unpacker,
// the installer and its privileged step. Working from descriptors opened without following links
// means that renaming or replacing a path by a link afterwards cannot redirect the work elsewhere.
// Any thread; failures are false or an invalid descriptor with errno set.
#pragma once

#include <string>
#include <sys/stat.h>
#include <utility>

#include "runtime/unique_fd.h"

namespace kelu::updates {

using runtime::unique_fd;

std::string errno_text(int error);

// Opens the folder `name` in the folder `at` (or AT_FDCWD), refusing a symbolic link there.
unique_fd open_folder(int at, const char* name);

// Whether anything (a link included) has this name in the folder.
bool exists_at(int folder, const char* name);

// Whether both describe the same file.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` (not followed if a link) is the file `expected`.
bool is_at(int folder, const char* name, const struct stat& expected);

// Removes a tree without ever following a symbolic link, each folder through a descriptor, so that
// nothing swapped into the tree while it is being removed can redirect the removal elsewhere.
bool remove_tree_at(int parent, const char* name);

} // namespace kelu::updates
