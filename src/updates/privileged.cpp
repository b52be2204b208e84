/*
 * Runs the root side of an update install: the package comes from standard input, is verified with
 * the built-in key, and replaces the bundle. install_update_privileged keeps a fixed order.
 * Verification comes before any bundle path is opened. Then the bundle is pinned as descriptors
 * walked from "/", locked, re-checked against its name and checked to hold the running program.
 * Only after that is the package unpacked beside it, synced and swapped in. run_privileged_install
 * turns any error into one line on standard error and exit status 1.
 */
#include "updates/privileged.h"

#include <build_settings.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/files.h"
#include "updates/fd.h"
#include "updates/install.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/swap.h"
#include "updates/unpack.h"

namespace kelu::updates {
namespace {

// verify_signature has already required the signed version to equal the announced one; here it
// must also exist and exceed the running one. With 1.4.0 running, a package signed for 1.4.0 is
// refused and one for 1.5.0 passes. An unparseable version on either side is refused.
std::expected<void, std::string> verify(const update_request& request,
                                        std::span<const std::byte> package,
                                        const privileged_trust& trust) {
    // The key comes from trust, never from the request. The prefix tells a broken built-in key
    // apart from a bad signature.
    auto key = decode_public_key(trust.public_key);
    if (!key) {
        return std::unexpected("the built-in update key is unusable: " + key.error());
    }
    auto signature = decode_signature(request.signature);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    if (auto verified = verify_signature(package, *signature, *key, request.version); !verified) {
        return std::unexpected(verified.error());
    }
    // Only a newer version, and one the signature names: an older package signed with the same
    // key would otherwise take a system-wide installation back to its known faults.
    auto version = signed_version(signature->trusted_comment);
    if (!version) {
        return std::unexpected(std::string("the signature names no version"));
    }
    auto offered = parse_semver(*version);
    auto running = parse_semver(trust.running_version);
    if (!offered || !running || !(*offered > *running)) {
        return std::unexpected("the signed version " + std::string(*version) +
                               " is not newer than the running version " + trust.running_version);
    }
    return {};
}

// parent is the folder holding the bundle, folder is the bundle itself, and name is its entry in
// parent. The name checks and the swap use parent plus name, not the path.
struct pinned_bundle {
    unique_fd parent;
    unique_fd folder;
    std::string name;
};

// Opens the bundle and the folder holding it from "/" down, one name at a time, refusing a link
// anywhere: from here on the descriptors say which folders are meant, whatever happens to the
// names.
std::expected<pinned_bundle, std::string> pin_bundle(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        return std::unexpected("the bundle path " + path + " is not absolute");
    }
    std::vector<std::string> names;
    // relative_path drops the leading "/". Empty components, as from a trailing slash, are
    // skipped, and "." or ".." is refused rather than resolved, so the walk only descends:
    // "/opt/kelu/" gives opt and kelu.
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        const std::string name = part.string();
        if (name == "." || name == "..") {
            return std::unexpected("the bundle path " + path + " is not in normal form");
        }
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    if (names.empty()) {
        return std::unexpected(std::string("the bundle cannot be /"));
    }
    pinned_bundle pinned;
    pinned.parent = unique_fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string reached;
    // Each name is opened relative to the descriptor of the one before, so a later change to the
    // names above cannot redirect the walk.
    for (std::size_t i = 0; i < names.size(); ++i) {
        reached += "/" + names[i];
        unique_fd next = open_folder(pinned.parent.get(), names[i].c_str());
        if (!next) {
            // errno is saved before any string is built, since allocating may change it.
            const int error = errno;
            return std::unexpected(reached + (error == ELOOP || error == ENOTDIR
                                                  ? std::string(" is a link or not a folder")
                                                  : ": " + errno_text(error)));
        }
        // For "/opt/kelu", parent moves from "/" to opt and kelu becomes folder. This leaves
        // parent on the folder that holds the bundle.
        if (i + 1 < names.size()) {
            pinned.parent = std::move(next);
        } else {
            pinned.folder = std::move(next);
        }
    }
    pinned.name = names.back();
    return pinned;
}

// Whether the bundle holds the running program: bin/<its name> is the very same file.
std::expected<void, std::string> holds_the_program(int bundle, const program_identity& program) {
    const std::string& name = program.name;
    // A single entry name keeps the lookup inside bin. AT_SYMLINK_NOFOLLOW makes a link bearing
    // the program's name fail the regular-file test. Device and inode must also match, so a copy
    // of the program does not pass.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return std::unexpected("the running program's name " + name + " is not a file name");
    }
    unique_fd bin = open_folder(bundle, "bin");
    struct stat info {};
    if (!bin || ::fstatat(bin.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_dev != program.device || info.st_ino != program.inode) {
        return std::unexpected("not the bundle of this program: its bin/" + name +
                               " is not the running program");
    }
    return {};
}

} // namespace

std::expected<program_identity, std::string> running_program_identity() {
    // Device and inode come from a descriptor on /proc/self/exe, which is the running file itself;
    // only the name comes from the path runtime::running_program reports.
    unique_fd exe(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!exe || ::fstat(exe.get(), &info) != 0) {
        return std::unexpected("cannot open the running program: " + errno_text(errno));
    }
    auto path = runtime::running_program();
    if (!path) {
        return std::unexpected(path.error());
    }
    return program_identity{info.st_dev, info.st_ino, path->filename().string()};
}

std::expected<std::vector<std::byte>, std::string> read_package(int fd, std::uint64_t limit) {
    constexpr std::size_t chunk = 1 << 20;
    std::vector<std::byte> data;
    std::size_t used = 0;
    while (true) {
        // The buffer grows by a chunk whenever less than 1 MiB is free. The limit is checked after
        // each read, so exactly limit bytes succeed and one more fails, though memory may pass the
        // limit by up to a chunk first.
        if (data.size() - used < chunk) {
            data.resize(used + chunk);
        }
        ssize_t got = ::read(fd, data.data() + used, data.size() - used);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected("cannot read the package: " + errno_text(errno));
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
        if (used > limit) {
            return std::unexpected("the package is larger than " + std::to_string(limit) +
                                   " bytes");
        }
    }
    data.resize(used);
    return data;
}

std::expected<void, std::string> install_update_privileged(const update_request& request,
                                                           std::span<const std::byte> package,
                                                           const privileged_trust& trust,
                                                           const step_observer& reached) {
    // 1. Nothing on disk is looked at before the package proves to be a newer signed version.
    if (is_shared_folder(request.bundle)) {
        return std::unexpected("refusing to replace the shared folder " + request.bundle);
    }
    if (auto verified = verify(request, package, trust); !verified) {
        return verified;
    }

    // 2. The bundle pinned and locked, and checked to be this program's.
    auto bundle = pin_bundle(request.bundle);
    if (!bundle) {
        return std::unexpected(bundle.error());
    }
    // The lock waits for any other installation holding the bundle's lock; a wait interrupted by a
    // signal is retried.
    while (::flock(bundle->folder.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return std::unexpected("cannot lock the bundle: " + errno_text(errno));
        }
    }
    // The name may have been pointed elsewhere before the lock was taken, so is_at confirms the
    // parent's entry still is the locked folder. bundle_info also gives the owner, and the
    // identity that the swap and the removal check against.
    struct stat bundle_info {};
    if (::fstat(bundle->folder.get(), &bundle_info) != 0 ||
        !is_at(bundle->parent.get(), bundle->name.c_str(), bundle_info)) {
        return std::unexpected(std::string("the bundle was replaced meanwhile"));
    }
    if (auto own = holds_the_program(bundle->folder.get(), trust.program); !own) {
        return own;
    }

    // 3. The package unpacked by root into a private folder beside the bundle, owned like it.
    remove_abandoned_work_folders(bundle->parent.get());
    auto work = make_work_folder(bundle->parent.get());
    if (!work) {
        return std::unexpected(work.error());
    }
    auto done = [&](install_step step) {
        if (reached) {
            reached(step);
        }
    };
    done(install_step::working_folder);
    // Every failure from here on, the failed swap included, discards the work folder before
    // returning.
    auto fail = [&](std::string message) {
        discard_work_folder(*work);
        return std::unexpected(std::move(message));
    };
    // The new bundle gets the replaced bundle's uid and gid, not root's.
    const unpack_owner owner{bundle_info.st_uid, bundle_info.st_gid};
    if (auto unpacked = unpack_package(package, work->fresh.get(), owner); !unpacked) {
        return fail(unpacked.error());
    }
    if (::fchown(work->fresh.get(), owner.uid, owner.gid) != 0 ||
        ::fchmod(work->fresh.get(), kept_mode_bits) != 0) {
        return fail("cannot give the new bundle its owner: " + errno_text(errno));
    }
    // The new contents reach the disk before the swap makes them live.
    if (::syncfs(work->fd.get()) != 0) {
        return fail("cannot write the new bundle to disk: " + errno_text(errno));
    }
    done(install_step::unpacked);

    // 4. The swap, the fresh modification time, and the old bundle removed.
    auto swapped =
        swap_bundle(bundle->parent.get(), bundle->name, work->fd.get(), bundle_info, {}, reached);
    if (!swapped) {
        return fail(swapped.error().message);
    }
    ::futimens(work->fresh.get(), nullptr);
    remove_replaced_bundle(*work, bundle_info);
    done(install_step::old_removed);
    discard_work_folder(*work);
    done(install_step::finished);
    return {};
}

int run_privileged_install(std::span<const std::string_view> args, const privileged_trust& trust,
                           const step_observer& reached) {
    auto installed = [&]() -> std::expected<void, std::string> {
        // The three arguments map in order to bundle, version and signature. The count is checked
        // before standard input is read.
        if (args.size() != 3) {
            return std::unexpected(std::string("expected: <bundle folder> <version> <signature>"));
        }
        auto package = read_package(STDIN_FILENO, max_package_size);
        if (!package) {
            return std::unexpected(package.error());
        }
        return install_update_privileged(
            {std::string(args[0]), std::string(args[1]), std::string(args[2])}, *package, trust,
            reached);
    }();
    if (!installed) {
        std::cerr << "kelu: update installation refused: " << installed.error() << '\n';
        return 1;
    }
    return 0;
}

int run_privileged_install(std::span<const std::string_view> args) {
    auto program = running_program_identity();
    if (!program) {
        std::cerr << "kelu: update installation refused: " << program.error() << '\n';
        return 1;
    }
    // Trust comes only from values compiled into the program and from the running file's identity.
    return run_privileged_install(args, {std::string(build::update_pubkey),
                                         std::string(build::version), std::move(*program)});
}

} // namespace kelu::updates
