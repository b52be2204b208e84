// What the fuzzers of the update package's tree check on disk: a private scratch folder for the
// process, and whether a symbolic link, resolved by the system itself, lands inside a folder.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "updates/fd.h"

namespace kelu::updates::testing {

// A folder of this process's own under the temporary folder, removed (without following links)
// when the process ends normally.
class scratch_folder {
public:
    explicit scratch_folder(std::string_view purpose) {
        const char* temporary = std::getenv("TMPDIR");
        std::string name = std::string(temporary && *temporary ? temporary : "/tmp") +
                           "/kelu-fuzz-" + std::string(purpose) + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort(); // nothing can be checked without it
        }
        path_ = name;
        fd_ = unique_fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_) {
            std::abort();
        }
    }
    ~scratch_folder() { remove_tree_at(AT_FDCWD, path_.c_str()); }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    unique_fd fd_;
};

// Where a descriptor leads, as the system names it.
inline std::string path_of(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Opens `path` in the folder `root` the way a program using the bundle would, following every
// link, and tells how that fails or lands outside `root`; nothing when it lands inside.
inline std::optional<std::string> leaves_the_folder(int root, const std::string& path) {
    unique_fd resolved(::openat(root, path.c_str(), O_PATH | O_CLOEXEC));
    if (!resolved) {
        return "\"" + path + "\" does not resolve (" + errno_text(errno) + ")";
    }
    const std::string inside = path_of(root);
    const std::string landed = path_of(resolved.get());
    if (inside.empty() || (landed != inside && !landed.starts_with(inside + "/"))) {
        return "\"" + path + "\" resolves to " + landed + ", outside " + inside;
    }
    return std::nullopt;
}

} // namespace kelu::updates::testing
