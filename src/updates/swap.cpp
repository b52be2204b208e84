#include "updates/swap.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include "updates/fd.h"

namespace kelu::updates {
namespace {

bool denied(int error) {
    return error == EACCES || error == EPERM;
}

// A rename that never replaces anything of the target's name. A file system without exchange may
// lack RENAME_NOREPLACE too; it then checks first.
int move_without_replacing(int from_at, const char* from, int to_at, const char* to) {
    if (::renameat2(from_at, from, to_at, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL) {
        return errno;
    }
    if (exists_at(to_at, to)) {
        return EEXIST;
    }
    return ::renameat(from_at, from, to_at, to) == 0 ? 0 : errno;
}

} // namespace

std::expected<work_folder, std::string> make_work_folder(int parent) {
    work_folder work;
    work.parent = unique_fd(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (!work.parent) {
        return std::unexpected("cannot keep the folder for the update: " + errno_text(errno));
    }
    for (int attempt = 0; attempt < 100 && !work.fd; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return std::unexpected("no random name for the working folder: " + errno_text(errno));
        }
        std::string name = "kelu-update-";
        for (unsigned char byte : random) {
            name += "0123456789abcdef"[byte >> 4];
            name += "0123456789abcdef"[byte & 15];
        }
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected("cannot create a working folder: " + errno_text(errno));
        }
        work.name = std::move(name);
        work.fd = open_folder(parent, work.name.c_str());
        // Whoever may rename entries of the parent could have put another folder in its place
        // before it was opened: only a private folder of this process's user is taken, and only
        // the "new" and "old" created in it here are used.
        if (!work.fd || ::fstat(work.fd.get(), &work.info) != 0 ||
            work.info.st_uid != ::geteuid() || (work.info.st_mode & 077) != 0) {
            return std::unexpected(std::string("the working folder was replaced"));
        }
        if (::mkdirat(work.fd.get(), "new", 0700) != 0 ||
            ::mkdirat(work.fd.get(), "old", 0700) != 0 ||
            !(work.fresh = open_folder(work.fd.get(), "new")) ||
            ::fstat(work.fresh.get(), &work.fresh_info) != 0) {
            const int error = errno;
            discard_work_folder(work);
            return std::unexpected("cannot set up the working folder: " + errno_text(error));
        }
    }
    if (!work.fd) {
        return std::unexpected(std::string("no free name for a working folder"));
    }
    return work;
}

void discard_work_folder(const work_folder& work) {
    if (!work.fresh) {
        ::unlinkat(work.fd.get(), "new", AT_REMOVEDIR); // set-up failed: at most an empty folder
    } else if (is_at(work.fd.get(), "new", work.fresh_info)) {
        remove_tree_at(work.fd.get(), "new");
    }
    ::unlinkat(work.fd.get(), "old", AT_REMOVEDIR); // only when empty
    if (!exists_at(work.fd.get(), "new") && !exists_at(work.fd.get(), "old") &&
        is_at(work.parent.get(), work.name.c_str(), work.info)) {
        ::unlinkat(work.parent.get(), work.name.c_str(), AT_REMOVEDIR);
    }
}

std::string previous_version_name(const std::filesystem::path& bundle) {
    auto name = bundle.filename();
    return name.stem().string() + " (previous version)" + name.extension().string();
}

std::expected<std::string, swap_failure> swap_bundle(int bundle_parent, const std::string& name,
                                                     int work, const struct stat& bundle,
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

    int error = step(swap_step::exchange, work, "new", bundle_parent, name, RENAME_EXCHANGE);
    if (error == 0) {
        if (is_at(work, "new", bundle)) {
            return std::string("new");
        }
        std::string message = "the bundle's name was given to another folder during the swap";
        if (::renameat2(work, "new", bundle_parent, name.c_str(), RENAME_EXCHANGE) != 0) {
            message += "; that folder stays in the working folder";
        }
        return std::unexpected(swap_failure{message});
    }
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        return std::unexpected(
            swap_failure{"cannot exchange the bundles: " + errno_text(error), denied(error)});
    }

    const std::string aside = "old/" + name;
    // Plain renames from here on: each target is known to be absent.
    error = step(swap_step::move_aside, bundle_parent, name, work, aside, 0);
    if (error != 0) {
        return std::unexpected(swap_failure{
            "cannot move the current bundle aside: " + errno_text(error), denied(error)});
    }
    if (!is_at(work, aside.c_str(), bundle)) {
        std::string message = "the bundle's name was given to another folder during the swap";
        if (move_without_replacing(work, aside.c_str(), bundle_parent, name.c_str()) != 0) {
            message += "; that folder stays in the working folder";
        }
        return std::unexpected(swap_failure{message});
    }
    error = step(swap_step::move_in, work, "new", bundle_parent, name, 0);
    if (error == 0) {
        return aside;
    }
    std::string message = "cannot move the new bundle in: " + errno_text(error);
    if (step(swap_step::move_back, work, aside, bundle_parent, name, 0) == 0) {
        return std::unexpected(swap_failure{message});
    }
    const std::string rescue = previous_version_name(name);
    int rescue_error = inject ? inject(swap_step::rescue) : 0;
    if (rescue_error == 0) {
        rescue_error = move_without_replacing(work, aside.c_str(), bundle_parent, rescue.c_str());
    }
    if (rescue_error != 0) {
        return std::unexpected(swap_failure{message + "; the current bundle could not be put " +
                                            "back (" + errno_text(rescue_error) +
                                            ") and stays in the working folder"});
    }
    return std::unexpected(swap_failure{message + "; the current bundle was kept as " + rescue});
}

} // namespace kelu::updates
