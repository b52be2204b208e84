#include "updates/install.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "runtime/files.h"
#include "updates/fd.h"
#include "updates/privileged.h"
#include "updates/unpack.h"

extern char** environ;

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;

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
        if (same_file(held, current)) {
            return folder;
        }
    }
}

// A working folder on the bundle's file system (renames cannot cross file systems). /var/tmp is
// tried after the temporary folder because /tmp is often a separate memory file system. Each of
// these folders may hold what an installation that was stopped left there; it goes first.
std::expected<work_folder, std::string> make_working_folder(int bundle_parent, dev_t device) {
    std::vector<unique_fd> candidates;
    std::error_code error;
    if (auto temporary = fs::temp_directory_path(error); !error) {
        candidates.emplace_back(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    candidates.emplace_back(::open("/var/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    candidates.emplace_back(::fcntl(bundle_parent, F_DUPFD_CLOEXEC, 0));
    std::erase_if(candidates, [&](const unique_fd& candidate) {
        struct stat info {};
        return !candidate || ::fstat(candidate.get(), &info) != 0 || info.st_dev != device;
    });
    for (const auto& candidate : candidates) {
        remove_abandoned_work_folders(candidate.get());
    }
    for (const auto& candidate : candidates) {
        if (auto work = make_work_folder(candidate.get())) {
            return work;
        }
    }
    return std::unexpected(std::string("no writable working folder on the bundle's file system"));
}

struct spawn_actions {
    posix_spawn_file_actions_t actions{};
    spawn_actions() { ::posix_spawn_file_actions_init(&actions); }
    ~spawn_actions() { ::posix_spawn_file_actions_destroy(&actions); }
    spawn_actions(const spawn_actions&) = delete;
    spawn_actions& operator=(const spawn_actions&) = delete;
};

// Trust boundary: pkexec runs this same program as root with the bundle, the announced version and
// the signature as separate arguments (no shell, nothing to quote) and the package on its standard
// input; the privileged step verifies all of it again itself and uses nothing else of this side.
std::expected<void, std::string> install_as_administrator(const fs::path& bundle,
                                                          std::span<const std::byte> package,
                                                          const install_options& options) {
    auto running = runtime::running_program();
    if (!options.privileged_program && !running) {
        return std::unexpected(running.error());
    }
    const fs::path program = options.privileged_program.value_or(running.value_or(fs::path{}));
    std::vector<std::string> args = {options.pkexec.string(), "--disable-internal-agent",
                                     program.string(),        std::string(install_update_flag),
                                     bundle.string(),         options.version,
                                     options.signature};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // A socket rather than a pipe, so that writing to a privileged step that quit early fails
    // with EPIPE instead of raising SIGPIPE in this process.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected("cannot connect to pkexec: " + errno_text(errno));
    }
    unique_fd ours(ends[0]);
    unique_fd theirs(ends[1]);
    pid_t child = 0;
    {
        spawn_actions actions;
        ::posix_spawn_file_actions_adddup2(&actions.actions, theirs.get(), STDIN_FILENO);
        if (int spawn_error = ::posix_spawn(&child, args[0].c_str(), &actions.actions, nullptr,
                                            argv.data(), environ)) {
            return std::unexpected("cannot run pkexec: " + errno_text(spawn_error));
        }
    }
    theirs = unique_fd{};
    // The whole package, then the end of input. When the step stops reading (refused, cancelled),
    // its exit status says why.
    const char* data = reinterpret_cast<const char*>(package.data());
    std::size_t left = package.size();
    while (left > 0) {
        ssize_t sent = ::send(ours.get(), data, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            break;
        }
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }
    ours = unique_fd{};

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected("lost the pkexec process: " + errno_text(errno));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        return std::unexpected(
            "administrator authorisation was refused, cancelled or is unavailable (pkexec status " +
            std::to_string(WEXITSTATUS(status)) + ")");
    }
    return std::unexpected("the privileged installation failed (status " + std::to_string(status) +
                           ")");
}

} // namespace

std::expected<fs::path, std::string> running_bundle() {
    return runtime::running_bundle();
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
    auto work = make_working_folder(parent.get(), bundle_info.st_dev);
    if (!work) {
        return std::unexpected(work.error());
    }
    auto reached = [&](install_step step) {
        if (options.reached) {
            options.reached(step);
        }
    };
    reached(install_step::working_folder);

    // 2. The new bundle, unpacked and on disk before anything is swapped.
    if (auto unpacked = unpack_package(package, work->fresh.get()); !unpacked) {
        discard_work_folder(*work);
        return std::unexpected(unpacked.error());
    }
    ::fchmod(work->fresh.get(), kept_mode_bits);
    if (::syncfs(work->fd.get()) != 0) {
        const int error = errno;
        discard_work_folder(*work);
        return std::unexpected("cannot write the new bundle to disk: " + errno_text(error));
    }
    reached(install_step::unpacked);

    // 3. The swap; the privileged step when this user may not change the bundle's folder. That
    // step unpacks the package again itself and takes the bundle's lock itself.
    auto swapped = swap_bundle(parent.get(), name, work->fd.get(), bundle_info,
                               options.inject_failure, options.reached);
    if (!swapped) {
        discard_work_folder(*work);
        if (swapped.error().permission_denied) {
            *lock = unique_fd{};
            return install_as_administrator(bundle, package, options);
        }
        return std::unexpected(swapped.error().message);
    }

    // 4. A fresh modification time, and the old bundle removed with the working folder.
    ::futimens(work->fresh.get(), nullptr);
    remove_replaced_bundle(*work, bundle_info);
    reached(install_step::old_removed);
    discard_work_folder(*work);
    reached(install_step::finished);
    return {};
}

} // namespace kelu::updates
