#include "updates/install.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "updates/unpack.h"

extern char** environ;

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

unique_fd open_folder(int at, const char* path) {
    return unique_fd(::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Removes a tree without ever following a symbolic link, relative to folder descriptors, so that
// nothing swapped into the tree while it is being removed can redirect the removal elsewhere.
// The privileged mode relies on this when it removes the old bundle from a person's folder.
bool remove_tree_at(int parent, const char* name) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR) {
        return false;
    }
    unique_fd folder = open_folder(parent, name);
    if (!folder) {
        return false;
    }
    int listing_fd = ::dup(folder.get());
    std::unique_ptr<DIR, dir_closer> listing(listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr);
    if (!listing) {
        if (listing_fd >= 0) {
            ::close(listing_fd);
        }
        return false;
    }
    bool removed = true;
    while (dirent* entry = ::readdir(listing.get())) {
        std::string_view child = entry->d_name;
        if (child != "." && child != "..") {
            removed = remove_tree_at(folder.get(), entry->d_name) && removed;
        }
    }
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

bool remove_tree(const fs::path& path) {
    unique_fd parent = open_folder(AT_FDCWD, path.parent_path().c_str());
    return parent && remove_tree_at(parent.get(), path.filename().c_str());
}

bool exists_at(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The running executable. Once an update has replaced the bundle the kernel reports the old file
// as "<path> (deleted)"; the path itself then holds the new version, which is what counts.
std::expected<fs::path, std::string> running_program() {
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error).string();
    if (error) {
        return std::unexpected("cannot find the running program: " + error.message());
    }
    constexpr std::string_view deleted = " (deleted)";
    if (program.ends_with(deleted)) {
        program.resize(program.size() - deleted.size());
    }
    return fs::path(program);
}

struct swap_failure {
    std::string message;
    bool permission_denied = false;
};

// Puts <working folder>/new in the place of the bundle. One exchange of the two names when the
// file system can; otherwise the current bundle moves to <working folder>/old/<name> and the new
// one moves in, and a failed move-in puts the current bundle back or, failing that, beside its
// old place under the "(previous version)" name. Either way, on success the replaced bundle lies
// inside the working folder.
std::expected<void, swap_failure> swap_bundle(int bundle_parent, const std::string& name, int work,
                                              const std::function<int(swap_step)>& inject) {
    auto step = [&](swap_step which, int from_at, const std::string& from, int to_at,
                    const std::string& to, unsigned flags) {
        if (inject) {
            if (int error = inject(which)) {
                return error;
            }
        }
        return ::renameat2(from_at, from.c_str(), to_at, to.c_str(), flags) == 0 ? 0 : errno;
    };
    auto denied = [](int error) { return error == EACCES || error == EPERM; };

    int error = step(swap_step::exchange, work, "new", bundle_parent, name, RENAME_EXCHANGE);
    if (error == 0) {
        return {};
    }
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        return std::unexpected(
            swap_failure{"cannot exchange the bundles: " + errno_text(error), denied(error)});
    }

    const std::string aside = "old/" + name;
    // Plain renames from here on: a file system without exchange may lack RENAME_NOREPLACE too, and
    // each target is known to be absent.
    error = step(swap_step::move_aside, bundle_parent, name, work, aside, 0);
    if (error != 0) {
        return std::unexpected(swap_failure{
            "cannot move the current bundle aside: " + errno_text(error), denied(error)});
    }
    error = step(swap_step::move_in, work, "new", bundle_parent, name, 0);
    if (error == 0) {
        return {};
    }
    std::string message = "cannot move the new bundle in: " + errno_text(error);
    if (step(swap_step::move_back, work, aside, bundle_parent, name, 0) == 0) {
        return std::unexpected(swap_failure{message});
    }
    // The rescue never replaces anything of the same name.
    const std::string rescue = previous_version_name(name);
    int rescue_error =
        step(swap_step::rescue, work, aside, bundle_parent, rescue, RENAME_NOREPLACE);
    if (rescue_error == EINVAL) {
        rescue_error = exists_at(bundle_parent, rescue.c_str())
                           ? EEXIST
                           : step(swap_step::rescue, work, aside, bundle_parent, rescue, 0);
    }
    if (rescue_error != 0) {
        return std::unexpected(swap_failure{message + "; the current bundle could not be put " +
                                            "back (" + errno_text(rescue_error) +
                                            ") and stays in the working folder"});
    }
    return std::unexpected(swap_failure{message + "; the current bundle was kept as " + rescue});
}

void touch_bundle(int bundle_parent, const std::string& name) {
    // The new bundle gets a fresh modification time so that desktop caches notice the change. A
    // failure here does not undo a finished installation.
    ::utimensat(bundle_parent, name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// Waits for the bundle folder's lock. The lock is on the folder itself, which needs no write
// access to the folder holding it; after a wait the lock may belong to a bundle that has been
// replaced meanwhile, so it is taken again on whatever is at the path now.
std::expected<unique_fd, std::string> lock_bundle(const fs::path& bundle) {
    while (true) {
        unique_fd folder = open_folder(AT_FDCWD, bundle.c_str());
        if (!folder) {
            return std::unexpected("cannot open the bundle " + bundle.string() + ": " +
                                   errno_text(errno));
        }
        while (::flock(folder.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return std::unexpected("cannot lock the bundle: " + errno_text(errno));
            }
        }
        struct stat held {
        }, current{};
        if (::fstat(folder.get(), &held) != 0 || ::stat(bundle.c_str(), &current) != 0) {
            return std::unexpected("the bundle disappeared while waiting for another update");
        }
        if (held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
            return folder;
        }
    }
}

struct working_folder {
    fs::path path;
    unique_fd fd;
};

// A fresh private folder on the bundle's file system (renames cannot cross file systems), holding
// "new" for the unpacked bundle and "old" for the current one when it has to be moved aside.
// /var/tmp is tried after the temporary folder because /tmp is often a separate memory file system.
std::expected<working_folder, std::string> make_working_folder(const fs::path& bundle,
                                                               dev_t device) {
    std::vector<fs::path> candidates;
    std::error_code error;
    if (auto temporary = fs::temp_directory_path(error); !error) {
        candidates.push_back(temporary);
    }
    candidates.emplace_back("/var/tmp");
    candidates.push_back(bundle.parent_path());
    for (const auto& candidate : candidates) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0 || info.st_dev != device) {
            continue;
        }
        std::string name = (candidate / "kelu-update-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            continue;
        }
        working_folder folder{fs::canonical(name, error), unique_fd{}};
        if (!error) {
            folder.fd = open_folder(AT_FDCWD, folder.path.c_str());
        }
        if (folder.fd && ::mkdirat(folder.fd.get(), "new", 0755) == 0 &&
            ::mkdirat(folder.fd.get(), "old", 0700) == 0) {
            return folder;
        }
        remove_tree(name);
    }
    return std::unexpected("no writable working folder on the bundle's file system");
}

// Trust boundary: pkexec runs this same program as root with the bundle and the working folder as
// separate arguments (no shell, nothing to quote). The privileged side checks them again itself.
std::expected<void, swap_failure> swap_as_administrator(const fs::path& bundle,
                                                        const fs::path& work,
                                                        const install_options& options) {
    auto running = running_program();
    if (!options.privileged_program && !running) {
        return std::unexpected(swap_failure{running.error()});
    }
    const fs::path program = options.privileged_program.value_or(running.value_or(fs::path{}));
    std::vector<std::string> args = {options.pkexec.string(), "--disable-internal-agent",
                                     program.string(),        std::string(privileged_swap_flag),
                                     bundle.string(),         work.string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (int spawn_error =
            ::posix_spawn(&child, args[0].c_str(), nullptr, nullptr, argv.data(), environ)) {
        return std::unexpected(swap_failure{"cannot run pkexec: " + errno_text(spawn_error)});
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(swap_failure{"lost the pkexec process: " + errno_text(errno)});
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        return std::unexpected(swap_failure{
            "administrator authorisation was refused, cancelled or is unavailable (pkexec status " +
            std::to_string(WEXITSTATUS(status)) + ")"});
    }
    return std::unexpected(
        swap_failure{"the privileged swap failed (status " + std::to_string(status) + ")"});
}

std::expected<uid_t, std::string> invoking_user() {
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr) {
        return ::getuid();
    }
    std::string_view value = text;
    uid_t uid = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), uid);
    if (error != std::errc{} || end != value.data() + value.size()) {
        return std::unexpected(std::string("PKEXEC_UID is not a user id"));
    }
    return uid;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

// The privileged side. Whoever can start it controls its arguments, so it accepts only what the
// unprivileged updater itself could ask for: the bundle of this very program (found from its own
// executable, not taken on trust) and a private working folder that the invoking person created
// on the bundle's file system with mkdtemp, holding their "new" folder and an "old" folder with
// nothing in the bundle's name yet. It then does exactly the unprivileged swap, and removes the
// old bundle (which the person may not be allowed to remove) without following links.
std::expected<void, std::string> privileged_swap(std::span<const std::string_view> args) {
    if (args.size() != 2) {
        return std::unexpected(std::string("expected: <bundle folder> <working folder>"));
    }
    const fs::path bundle(args[0]);
    const fs::path work(args[1]);
    auto own = running_bundle();
    if (!own) {
        return std::unexpected(own.error());
    }
    if (!bundle.is_absolute() || bundle != *own) {
        return std::unexpected("not the bundle of this program: " + bundle.string());
    }
    if (is_shared_folder(bundle)) {
        return std::unexpected("refusing to replace the shared folder " + bundle.string());
    }
    std::error_code error;
    if (!work.is_absolute() || fs::canonical(work, error) != work || error ||
        !work.filename().string().starts_with("kelu-update-") || is_within(work, bundle) ||
        is_within(bundle, work)) {
        return std::unexpected("not a working folder of the updater: " + work.string());
    }
    auto uid = invoking_user();
    if (!uid) {
        return std::unexpected(uid.error());
    }
    const std::string name = bundle.filename().string();
    unique_fd parent = open_folder(AT_FDCWD, bundle.parent_path().c_str());
    unique_fd work_fd = open_folder(AT_FDCWD, work.c_str());
    if (!parent || !work_fd) {
        return std::unexpected("cannot open the bundle's or the working folder");
    }
    struct stat bundle_info {
    }, work_info{}, new_info{}, old_info{};
    if (::fstatat(parent.get(), name.c_str(), &bundle_info, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(work_fd.get(), &work_info) != 0 ||
        ::fstatat(work_fd.get(), "new", &new_info, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(work_fd.get(), "old", &old_info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected("the working folder lacks its new or old folder");
    }
    auto owned_folder = [&](const struct stat& info) {
        return S_ISDIR(info.st_mode) && info.st_uid == *uid && info.st_dev == bundle_info.st_dev;
    };
    if (!S_ISDIR(bundle_info.st_mode) || !owned_folder(work_info) ||
        (work_info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !owned_folder(new_info) ||
        !owned_folder(old_info) || exists_at(work_fd.get(), ("old/" + name).c_str())) {
        return std::unexpected("the working folder is not a private folder of the invoking user on "
                               "the bundle's file system");
    }
    auto swapped = swap_bundle(parent.get(), name, work_fd.get(), nullptr);
    if (!swapped) {
        return std::unexpected(swapped.error().message);
    }
    touch_bundle(parent.get(), name);
    remove_tree_at(work_fd.get(), "new");
    if (unique_fd old = open_folder(work_fd.get(), "old")) {
        remove_tree_at(old.get(), name.c_str());
    }
    return {};
}

} // namespace

std::expected<fs::path, std::string> running_bundle() {
    auto program = running_program();
    if (!program) {
        return std::unexpected(program.error());
    }
    auto bin = program->parent_path();
    if (bin.filename() != "bin" || bin.parent_path() == bin) {
        return std::unexpected("the running program " + program->string() +
                               " is not in the bin folder of a bundle");
    }
    return bin.parent_path();
}

bool is_shared_folder(const fs::path& folder) {
    auto normal = folder.lexically_normal();
    if (normal.has_filename() == false && normal.has_parent_path()) {
        normal = normal.parent_path();
    }
    for (const char* shared : {"/", "/usr", "/usr/local", "/opt", "/home"}) {
        if (normal == shared) {
            return true;
        }
    }
    if (normal.filename() == ".local") {
        return true;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        std::error_code error;
        auto resolved = fs::weakly_canonical(home, error);
        if (normal == fs::path(home).lexically_normal() || (!error && normal == resolved)) {
            return true;
        }
    }
    return false;
}

std::string previous_version_name(const fs::path& bundle) {
    auto name = bundle.filename();
    return name.stem().string() + " (previous version)" + name.extension().string();
}

std::expected<void, std::string> install_package(const fs::path& bundle_path,
                                                 std::span<const std::byte> package,
                                                 const install_options& options) {
    // 1. The bundle, locked against a second installation, and a working folder beside it.
    std::error_code error;
    const fs::path bundle = fs::canonical(bundle_path, error);
    if (error || !fs::is_directory(bundle)) {
        return std::unexpected("the bundle " + bundle_path.string() + " is not a folder");
    }
    if (is_shared_folder(bundle)) {
        return std::unexpected("refusing to replace the shared folder " + bundle.string());
    }
    auto lock = lock_bundle(bundle);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    const std::string name = bundle.filename().string();
    unique_fd parent = open_folder(AT_FDCWD, bundle.parent_path().c_str());
    struct stat bundle_info {};
    if (!parent || ::fstat(lock->get(), &bundle_info) != 0) {
        return std::unexpected("cannot open the folder holding the bundle: " + errno_text(errno));
    }
    auto work = make_working_folder(bundle, bundle_info.st_dev);
    if (!work) {
        return std::unexpected(work.error());
    }

    // 2. The new bundle, unpacked and on disk before anything is swapped.
    if (auto unpacked = unpack_package(package, work->path / "new"); !unpacked) {
        remove_tree(work->path);
        return std::unexpected(unpacked.error());
    }
    ::syncfs(work->fd.get());

    // 3. The swap, through pkexec when this user may not change the bundle's folder.
    auto swapped = swap_bundle(parent.get(), name, work->fd.get(), options.inject_failure);
    if (!swapped && swapped.error().permission_denied) {
        swapped = swap_as_administrator(bundle, work->path, options);
    }
    if (!swapped) {
        // An old bundle that could not be put back anywhere stays where it is, in the working
        // folder.
        if (exists_at(parent.get(), name.c_str()) ||
            !exists_at(work->fd.get(), ("old/" + name).c_str())) {
            remove_tree(work->path);
        }
        return std::unexpected(swapped.error().message);
    }

    // 4. A fresh modification time, and the old bundle removed with the working folder.
    touch_bundle(parent.get(), name);
    remove_tree(work->path);
    return {};
}

int run_privileged_swap(std::span<const std::string_view> args) {
    auto swapped = privileged_swap(args);
    if (!swapped) {
        std::cerr << "kelu: update swap refused: " << swapped.error() << '\n';
        return 1;
    }
    return 0;
}

} // namespace kelu::updates
