// The properties of the package unpacker that its fuzzer checks on every input and the unit tests
// check on the stored seeds and regressions. An input is a tar archive; it is gzip-compressed here,
// as packages are, and unpacked through the installer's own steps into a working folder made in a
// scratch folder that also holds an "outside" folder:
// - the tree an accepted package leaves on disk holds only folders, regular files with a single
//   name and symbolic links, none with a set-id bit or write permission for the group or others,
//   and every link, resolved by the system, leads to an entry inside the new bundle;
// - a refused package's unfinished tree holds no link that leads anywhere else either;
// - nothing is written outside the working folder, and once the installer has discarded its
//   working folder, after an accepted or a refused package alike, nothing of it is left.
#pragma once

#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "disk_checks.h"
#include "updates/fd.h"
#include "updates/swap.h"
#include "updates/unpack.h"

namespace kelu::updates::testing {

inline std::string gzip(std::string_view data) {
    z_stream stream{};
    // 15 window bits, plus 16 for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        std::abort();
    }
    return out;
}

// The names in a folder, "." and ".." left out.
inline std::set<std::string> names_in(int folder) {
    std::set<std::string> names;
    int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        if (listing_fd >= 0) {
            ::close(listing_fd);
        }
        return {"(cannot be listed)"};
    }
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Checks every entry below `folder` (reached as `prefix` from `root`) without following links.
inline std::optional<std::string> broken_tree(int root, int folder, const std::string& prefix) {
    for (const std::string& name : names_in(folder)) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return "\"" + path + "\" cannot be examined";
        }
        if (!S_ISLNK(info.st_mode) && (info.st_mode & 07777 & ~kept_mode_bits) != 0) {
            return "\"" + path + "\" has a set-id bit or write permission for others";
        }
        if (S_ISLNK(info.st_mode)) {
            if (auto outside = leaves_the_folder(root, path)) {
                return "a link leads outside the new bundle: " + *outside;
            }
        } else if (S_ISREG(info.st_mode)) {
            if (info.st_nlink != 1) {
                return "\"" + path + "\" has another name";
            }
        } else if (S_ISDIR(info.st_mode)) {
            unique_fd inner = open_folder(folder, name.c_str());
            if (!inner) {
                return "\"" + path + "\" cannot be opened";
            }
            if (auto broken = broken_tree(root, inner.get(), path)) {
                return broken;
            }
        } else {
            return "\"" + path + "\" is neither a folder, a regular file nor a link";
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> broken_unpack_property(std::string_view input) {
    static const scratch_folder scratch("unpack");
    static const bool prepared = [] {
        return ::mkdirat(scratch.fd(), "outside", 0700) == 0 &&
               ::close(::openat(scratch.fd(), "outside/sentinel", O_WRONLY | O_CREAT | O_CLOEXEC,
                                0600)) == 0;
    }();
    if (!prepared) {
        return "the scratch folder cannot be prepared";
    }

    const std::string package = gzip(input);
    auto work = make_work_folder(scratch.fd());
    if (!work) {
        return "no working folder: " + work.error();
    }
    auto unpacked = unpack_package(std::as_bytes(std::span(package)), work->fresh.get());
    if (!unpacked && unpacked.error().empty()) {
        return "every refusal has a text";
    }
    auto broken = broken_tree(work->fresh.get(), work->fresh.get(), "");
    discard_work_folder(*work);
    if (broken) {
        return broken;
    }

    if (names_in(scratch.fd()) != std::set<std::string>{"outside"}) {
        return std::string(unpacked ? "an accepted" : "a refused") +
               " package left something beside the working folder or in it after it was discarded";
    }
    unique_fd outside = open_folder(scratch.fd(), "outside");
    if (!outside || names_in(outside.get()) != std::set<std::string>{"sentinel"}) {
        return std::string("something was written outside the working folder");
    }
    return std::nullopt;
}

} // namespace kelu::updates::testing
