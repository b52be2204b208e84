#include "updates/swap.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "updates/fd.h"

namespace kelu::updates {
namespace {

constexpr std::string_view work_prefix = "kelu-update-";
constexpr std::size_t work_suffix_length = 16;

bool denied(int error) {
    return error == EACCES || error == EPERM;
}

bool is_work_folder_name(std::string_view name) {
    return name.size() == work_prefix.size() + work_suffix_length &&
           name.starts_with(work_prefix) &&
           name.find_first_not_of("0123456789abcdef", work_prefix.size()) == std::string_view::npos;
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

// The names in a folder, "." and ".." left out; nothing when it cannot be listed.
std::optional<std::vector<std::string>> names_in(int folder) {
    int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        if (listing_fd >= 0) {
            ::close(listing_fd);
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

} // namespace

std::expected<work_folder, std::string> make_work_folder(int parent) {
    work_folder work;
    work.parent = unique_fd(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (!work.parent) {
        return std::unexpected("cannot keep the folder for the update: " + errno_text(errno));
    }
    for (int attempt = 0; attempt < 100 && !work.fd; ++attempt) {
        std::array<unsigned char, work_suffix_length / 2> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            return std::unexpected("no random name for the working folder: " + errno_text(errno));
        }
        std::string name(work_prefix);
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
        // Until it was locked, another installation could take the new folder for an abandoned
        // one and remove it: then it is made again under another name.
        while (::flock(work.fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return std::unexpected("cannot lock the working folder: " + errno_text(errno));
            }
        }
        if (!is_at(parent, work.name.c_str(), work.info)) {
            work.fd = unique_fd{};
            continue;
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

void remove_replaced_bundle(const work_folder& work, const struct stat& replaced) {
    if (is_at(work.fd.get(), "new", replaced)) {
        remove_tree_at(work.fd.get(), "new");
    }
}

void remove_abandoned_work_folders(int folder) {
    auto names = names_in(folder);
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
        struct stat info {};
        if (!is_work_folder_name(name) ||
            ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            continue;
        }
        unique_fd work = open_folder(folder, name.c_str());
        struct stat opened {};
        // The installation that made it holds its lock as long as it runs, and loses it when it
        // ends, however it ends.
        if (!work || ::fstat(work.get(), &opened) != 0 || !same_file(info, opened) ||
            ::flock(work.get(), LOCK_EX | LOCK_NB) != 0 || !is_at(folder, name.c_str(), info)) {
            continue;
        }
        auto inside = names_in(work.get());
        unique_fd old = open_folder(work.get(), "old");
        auto set_aside = old ? names_in(old.get()) : std::nullopt;
        bool only_its_own = inside.has_value();
        for (const std::string& entry : inside.value_or(std::vector<std::string>{})) {
            only_its_own = only_its_own && (entry == "new" || entry == "old");
        }
        if (!only_its_own || (old && (!set_aside || !set_aside->empty()))) {
            continue;
        }
        remove_tree_at(work.get(), "new");
        ::unlinkat(work.get(), "old", AT_REMOVEDIR);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

std::string previous_version_name(const std::filesystem::path& bundle) {
    auto name = bundle.filename();
    return name.stem().string() + " (previous version)" + name.extension().string();
}

std::expected<void, swap_failure> swap_bundle(int bundle_parent, const std::string& name, int work,
                                              const struct stat& bundle,
                                              const std::function<int(swap_step)>& inject,
                                              const step_observer& reached) {
    // Every move but the exchange goes to a name known to be free, and never replaces anything.
    auto step = [&](swap_step which, int from_at, const std::string& from, int to_at,
                    const std::string& to) {
        if (inject) {
            if (int error = inject(which)) {
                return error;
            }
        }
        const int error =
            which == swap_step::exchange
                ? (::renameat2(from_at, from.c_str(), to_at, to.c_str(), RENAME_EXCHANGE) == 0
                       ? 0
                       : errno)
                : move_without_replacing(from_at, from.c_str(), to_at, to.c_str());
        if (error == 0) {
            // The rename reaches the disk before anything builds on it.
            ::fsync(from_at);
            ::fsync(to_at);
        }
        return error;
    };
    auto done = [&](install_step what) {
        if (reached) {
            reached(what);
        }
    };

    int error = step(swap_step::exchange, work, "new", bundle_parent, name);
    if (error == 0) {
        if (is_at(work, "new", bundle)) {
            done(install_step::exchanged);
            return {};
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

    // Without an exchange, the old bundle waits beside its place where a person finds it, unless
    // something else has that name.
    const std::string previous = previous_version_name(name);
    const bool beside = !exists_at(bundle_parent, previous.c_str());
    const int aside_at = beside ? bundle_parent : work;
    const std::string aside = beside ? previous : "old/" + name;
    error = step(swap_step::move_aside, bundle_parent, name, aside_at, aside);
    if (error != 0) {
        return std::unexpected(swap_failure{
            "cannot move the current bundle aside: " + errno_text(error), denied(error)});
    }
    if (!is_at(aside_at, aside.c_str(), bundle)) {
        std::string message = "the bundle's name was given to another folder during the swap";
        if (move_without_replacing(aside_at, aside.c_str(), bundle_parent, name.c_str()) != 0) {
            message += "; that folder stays where it was moved";
        }
        return std::unexpected(swap_failure{message});
    }
    done(install_step::moved_aside);

    error = step(swap_step::move_in, work, "new", bundle_parent, name);
    if (error != 0) {
        std::string message = "cannot move the new bundle in: " + errno_text(error);
        if (step(swap_step::move_back, aside_at, aside, bundle_parent, name) == 0) {
            return std::unexpected(swap_failure{message});
        }
        return std::unexpected(
            swap_failure{message + "; the current bundle could not be put back and was kept as " +
                         (beside ? previous : "\"" + aside + "\" in the working folder")});
    }
    done(install_step::moved_in);

    // The old bundle joins the working folder, which removes it; whatever took its name beside
    // the bundle meanwhile is put back and left alone.
    if (move_without_replacing(aside_at, aside.c_str(), work, "new") == 0) {
        if (is_at(work, "new", bundle)) {
            done(install_step::retired);
        } else {
            move_without_replacing(work, "new", aside_at, aside.c_str());
        }
    }
    return {};
}

} // namespace kelu::updates
