/*
 * Reads a gzip-compressed tar from memory with libarchive and recreates its regular files, folders
 * and symbolic links below a destination folder descriptor. unpack_package walks the headers in
 * order, maps each path through entry_destination and records it in a bundle_tree. Files and
 * folders go to tree_writer at once, while symbolic links are held back in a list. Only after
 * every header is read and the tree's link check passes are the links created, and finish_folders
 * then applies folder modes, owners and times last. File contents are streamed from the same
 * reader, so writer.file must run while its header is the current one.
 */
#include "updates/unpack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include "updates/fd.h"
#include "updates/tree.h"

namespace kelu::updates {
namespace {

// Frees the reader through archive_read_free, so every early return in unpack_package releases it.
struct archive_read_deleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using archive_reader = std::unique_ptr<archive, archive_read_deleter>;

using entry_times = std::array<timespec, 2>; // access, modification; as utimensat takes them

// UTIME_OMIT in tv_nsec tells utimensat and futimens to leave that time alone, so an entry with no
// stored time keeps the time its creation gave it.
constexpr entry_times unchanged_times{timespec{0, UTIME_OMIT}, timespec{0, UTIME_OMIT}};

// Builds "what: reason" from the reader's last libarchive error, with a fixed fallback text when
// libarchive holds none.
std::string archive_error(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return std::string(what) + ": " + (text ? text : "unknown archive error");
}

// Joins components for messages only; {"a","b"} gives "a/b", and an empty span gives "".
std::string joined(std::span<const std::string> path) {
    std::string text;
    for (const auto& part : path) {
        text += (text.empty() ? "" : "/") + part;
    }
    return text;
}

// The text for a failed system call; errno is read first.
std::string failed(std::string_view what, std::span<const std::string> path) {
    const int error = errno;
    return "cannot " + std::string(what) + " " + joined(path) + ": " + errno_text(error);
}

// Starts from unchanged_times and replaces only the times the entry carries. Index 0 is access and
// index 1 is modification, the order utimensat and futimens expect.
entry_times times_of(archive_entry* entry) {
    entry_times times = unchanged_times;
    if (archive_entry_atime_is_set(entry)) {
        times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    }
    if (archive_entry_mtime_is_set(entry)) {
        times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    }
    return times;
}

// Creates the entries below the destination folder. Every parent is reached by walking down from
// the destination's descriptor with links refused, and every entry is created exclusively.
// Folders are created private and get their mode, owner and times at the end, once nothing more is
// created inside them.
class tree_writer {
public:
    // root is kept as a plain descriptor and never closed here; only descriptors this class opens
    // itself are owned, through unique_fd.
    tree_writer(int root, std::optional<unpack_owner> owner) : root_(root), owner_(owner) {}

    std::expected<void, std::string> folder(std::span<const std::string> path, mode_t mode,
                                            const entry_times& times) {
        auto parent = parent_of(path);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        // EEXIST is accepted because parent_of may already have created this folder for an
        // earlier, deeper entry. The folder starts at 0700 so its owner can keep creating inside
        // it until finish_folders applies the real mode.
        if (::mkdirat(*parent, path.back().c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(failed("create the folder", path));
        }
        // Plain assignment replaces any default entry that parent_of added with try_emplace. The
        // mask drops special and group/other write bits: 04775 & 0755 gives 0755.
        folders_[std::vector<std::string>(path.begin(), path.end())] = {mode & kept_mode_bits,
                                                                        times};
        return {};
    }

    std::expected<void, std::string> file(std::span<const std::string> path, mode_t mode,
                                          const entry_times& times, archive* reader,
                                          std::optional<la_int64_t> size) {
        auto parent = parent_of(path);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        // O_EXCL refuses a name that already exists and O_NOFOLLOW refuses a link in the last
        // component. The 0600 mode keeps the file private until finish gives it its mode.
        unique_fd out(::openat(*parent, path.back().c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) {
            return std::unexpected(failed("create", path));
        }
        const void* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        int status;
        // Each block comes with its own offset, and a sparse entry can skip ranges. Writing with
        // pwrite at that offset, rather than appending, leaves those ranges as holes.
        while ((status = archive_read_data_block(reader, &block, &length, &offset)) == ARCHIVE_OK) {
            const char* data = static_cast<const char*>(block);
            // Loops over partial writes. EINTR retries the same write, and a return of 0 counts as
            // failure so the loop cannot spin forever.
            while (length > 0) {
                ssize_t written = ::pwrite(out.get(), data, length, offset);
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    return std::unexpected(failed("write", path));
                }
                data += written;
                length -= static_cast<std::size_t>(written);
                offset += written;
            }
        }
        // Anything but ARCHIVE_EOF, including warnings, fails the file, so a truncated entry is
        // never kept.
        if (status != ARCHIVE_EOF) {
            return std::unexpected(archive_error(reader, "cannot read the package"));
        }
        // A sparse file may end in a hole that no block covers.
        if (size && ::ftruncate(out.get(), *size) != 0) {
            return std::unexpected(failed("write", path));
        }
        // The file is still open as out, so mode, owner and times are set through the descriptor
        // rather than by name.
        return finish(out.get(), path, mode & kept_mode_bits, times);
    }

    // symlinkat fails if the name exists, so a link never replaces an entry. AT_SYMLINK_NOFOLLOW
    // makes the owner and times apply to the link itself, never to what it points at.
    std::expected<void, std::string> link(std::span<const std::string> path,
                                          const std::string& target, const entry_times& times) {
        auto parent = parent_of(path);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        const char* name = path.back().c_str();
        if (::symlinkat(target.c_str(), *parent, name) != 0) {
            return std::unexpected(failed("create the link", path));
        }
        if (owner_ &&
            ::fchownat(*parent, name, owner_->uid, owner_->gid, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(failed("give away", path));
        }
        if (::utimensat(*parent, name, times.data(), AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(failed("set the times of", path));
        }
        return {};
    }

    // folders_ is a std::map keyed by component vectors, so it iterates in lexicographic order and
    // a folder such as {"a"} comes before {"a","b"}. Each folder is reopened through parent_of and
    // finished through its descriptor.
    std::expected<void, std::string> finish_folders() {
        for (const auto& [path, meta] : folders_) {
            auto parent = parent_of(path);
            if (!parent) {
                return std::unexpected(parent.error());
            }
            unique_fd folder = open_folder(*parent, path.back().c_str());
            if (!folder) {
                return std::unexpected(failed("open the folder", path));
            }
            if (auto done = finish(folder.get(), path, meta.mode, meta.times); !done) {
                return done;
            }
        }
        return {};
    }

private:
    // These defaults apply to folders that parent_of creates on the way, which the archive never
    // lists: mode 0755 and times left as creation set them.
    struct folder_meta {
        mode_t mode = kept_mode_bits;
        entry_times times = unchanged_times;
    };

    // The folder holding the last name of `path`, with the folders on the way created as needed.
    // Entries usually come folder by folder, so the last parent is kept open.
    std::expected<int, std::string> parent_of(std::span<const std::string> path) {
        // Callers pass only non-empty paths, so path.size() - 1 cannot wrap. A single name has an
        // empty parent and lives directly in root_.
        auto parent = path.first(path.size() - 1);
        if (parent.empty()) {
            return root_;
        }
        // A hit needs exactly the same components. For example, entries a/b/x and then a/b/y both
        // reuse the open descriptor for a/b.
        if (cached_ &&
            std::equal(parent.begin(), parent.end(), cached_path_.begin(), cached_path_.end())) {
            return cached_.get();
        }
        unique_fd current;
        int at = root_;
        for (std::size_t i = 0; i < parent.size(); ++i) {
            const char* name = parent[i].c_str();
            unique_fd next = open_folder(at, name);
            // Only a missing name is created. An open that fails for any other reason falls
            // through to the failure below.
            if (!next && errno == ENOENT) {
                if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) {
                    return std::unexpected(failed("create the folder", parent.first(i + 1)));
                }
                // try_emplace keeps a mode already recorded for this folder and otherwise adds the
                // defaults. That way finish_folders also covers folders that are only implied by
                // deeper entries.
                folders_.try_emplace(
                    std::vector<std::string>(parent.begin(), parent.begin() + i + 1));
                next = open_folder(at, name);
            }
            if (!next) {
                return std::unexpected(failed("open the folder", parent.first(i + 1)));
            }
            // The move closes the previous intermediate descriptor, so at most one descriptor on
            // the walk stays open at a time.
            current = std::move(next);
            at = current.get();
        }
        // On a miss, the cache is replaced. Move-assigning cached_ closes the descriptor it held
        // before.
        cached_path_.assign(parent.begin(), parent.end());
        cached_ = std::move(current);
        return cached_.get();
    }

    // Shared by regular files, right after their contents are written, and by folders in
    // finish_folders; fd must be open on the entry itself.
    std::expected<void, std::string> finish(int fd, std::span<const std::string> path, mode_t mode,
                                            const entry_times& times) {
        // The owner first: a change of owner may clear mode bits, the mode is then set in full.
        if (owner_ && ::fchown(fd, owner_->uid, owner_->gid) != 0) {
            return std::unexpected(failed("give away", path));
        }
        if (::fchmod(fd, mode) != 0) {
            return std::unexpected(failed("set the mode of", path));
        }
        if (::futimens(fd, times.data()) != 0) {
            return std::unexpected(failed("set the times of", path));
        }
        return {};
    }

    int root_;
    std::optional<unpack_owner> owner_;
    // Every folder this writer created or saw, keyed by its component path, with the mode and
    // times finish_folders applies.
    std::map<std::vector<std::string>, folder_meta> folders_;
    std::vector<std::string> cached_path_;
    unique_fd cached_;
};

// A symbolic link is recorded here instead of being created, because it may point at entries that
// come later in the archive.
struct pending_link {
    std::vector<std::string> path;
    std::string target;
    entry_times times;
};

} // namespace

// The first component names the top-level folder and is dropped, and "." components are skipped.
// If split_path yields {"pkg",".","bin","tool"} and top is empty, top becomes "pkg" and the result
// is {"bin","tool"}. ".." fails in any position, including the first.
std::expected<std::vector<std::string>, std::string> entry_destination(std::string_view path,
                                                                       std::string& top) {
    if (path.empty() || path.front() == '/') {
        return std::unexpected("archive entry \"" + std::string(path) + "\" has an absolute path");
    }
    auto parts = split_path(path);
    std::vector<std::string> components;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            return std::unexpected("archive entry \"" + std::string(path) + "\" contains \"..\"");
        }
        if (i > 0 && parts[i] != ".") {
            components.emplace_back(parts[i]);
        }
    }
    if (parts.empty()) {
        return std::unexpected("archive entry has an empty path");
    }
    // top is shared across calls through the reference. The first entry sets it, and every later
    // entry must start with the same component.
    if (top.empty()) {
        top = parts.front();
    } else if (parts.front() != top) {
        return std::unexpected("archive entry \"" + std::string(path) +
                               "\" lies outside the top-level folder \"" + top + "\"");
    }
    return components;
}

std::expected<void, std::string> unpack_package(std::span<const std::byte> package, int destination,
                                                std::optional<unpack_owner> owner) {
    archive_reader reader(archive_read_new());
    if (!reader) {
        return std::unexpected("cannot create an archive reader");
    }
    // Only the gzip filter and the tar format are enabled, so any other compression or archive
    // format fails at open or at the first header.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // The reader reads straight from package without copying, so package must stay alive until the
    // reader is freed at the end of this function.
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return std::unexpected(archive_error(reader.get(), "package is not a gzip-compressed tar"));
    }

    bundle_tree tree;
    tree_writer writer(destination, owner);
    std::vector<pending_link> links;
    std::string top;
    std::size_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // ARCHIVE_WARN is let through; ARCHIVE_FATAL, ARCHIVE_RETRY and other codes end the
        // unpacking.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(archive_error(reader.get(), "cannot read the package"));
        }
        const char* raw_path = archive_entry_pathname(entry);
        // A header without a path becomes the empty string, which entry_destination rejects.
        std::string_view path = raw_path ? raw_path : "";
        auto components = entry_destination(path, top);
        if (!components) {
            return std::unexpected(components.error());
        }
        const std::string named = "archive entry \"" + std::string(path) + "\" ";
        // Hard links are refused before the type check.
        if (archive_entry_hardlink(entry) != nullptr) {
            return std::unexpected(named + "is a hard link");
        }
        auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return std::unexpected(named + "is not a file, folder or symbolic link");
        }
        // Only a folder may stand for the top-level folder itself. A plain file or link named just
        // "pkg" fails here.
        if (components->empty() && type != AE_IFDIR) {
            return std::unexpected(named + "is not inside a top-level folder");
        }
        const char* raw_target = type == AE_IFLNK ? archive_entry_symlink(entry) : nullptr;
        const std::string target = raw_target ? raw_target : "";
        const entry_kind kind = type == AE_IFDIR   ? entry_kind::folder
                                : type == AE_IFLNK ? entry_kind::link
                                                   : entry_kind::file;
        // The tree sees every accepted entry, the top-level folder included, before anything is
        // written for it.
        if (auto added = tree.add(*components, kind, target); !added) {
            return std::unexpected(named + added.error());
        }
        if (components->empty()) {
            continue; // the top-level folder itself: the destination stands for it
        }
        const mode_t mode = archive_entry_perm(entry);
        std::expected<void, std::string> written;
        if (kind == entry_kind::folder) {
            written = writer.folder(*components, mode, times_of(entry));
        } else if (kind == entry_kind::file) {
            // The size is passed only when the header sets it, so writer.file can extend a sparse
            // file whose last range is a hole.
            written = writer.file(*components, mode, times_of(entry), reader.get(),
                                  archive_entry_size_is_set(entry)
                                      ? std::optional(archive_entry_size(entry))
                                      : std::nullopt);
        } else {
            // For links, written stays default-constructed, and a default std::expected<void, E>
            // holds success, so the check below passes.
            links.push_back({std::move(*components), target, times_of(entry)});
        }
        if (!written) {
            return std::unexpected(written.error());
        }
        // Counts written files, folders and links but not the top-level folder. A package holding
        // only "pkg/" therefore fails below.
        ++entries;
    }
    if (entries == 0) {
        return std::unexpected("package holds no files");
    }
    if (auto inside = tree.check_links(); !inside) {
        return std::unexpected(inside.error());
    }
    // Links are created before finish_folders so that creating them does not change folder
    // modification times after those times have been set.
    for (const auto& link : links) {
        if (auto written = writer.link(link.path, link.target, link.times); !written) {
            return written;
        }
    }
    return writer.finish_folders();
}

} // namespace kelu::updates
