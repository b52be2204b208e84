// The property of the bundle tree model (updates/tree.h) that its fuzzer checks on every input and
// the unit tests check on the stored seeds and regressions: a tree whose links the model accepts,
// once built on disk in the order the unpacker builds it (entries as they come, links last), has
// every link resolve, by the system itself, to an entry inside the bundle folder.
//
// An input is a list of entries, one a line: "d <path>", "f <path>" or "l <path>\t<target>", the
// path below the package's top-level folder. Entries the model refuses are left out, as are names
// the system could not hold (a NUL byte, a name longer than NAME_MAX) and paths too long to open.
#pragma once

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "disk_checks.h"
#include "updates/fd.h"
#include "updates/tree.h"
#include "updates/unpack.h"

namespace kelu::updates::testing {

struct tree_entry {
    std::vector<std::string> path;
    entry_kind kind;
    std::string target;
};

// The entries of an input that the model took, in their order.
inline std::vector<tree_entry> entries_taken(std::string_view input, bundle_tree& tree) {
    std::vector<tree_entry> taken;
    std::string top;
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
        if (line.size() < 2 || line.contains('\0') || line.size() > PATH_MAX / 2) {
            continue;
        }
        const entry_kind kind = line[0] == 'd'   ? entry_kind::folder
                                : line[0] == 'l' ? entry_kind::link
                                                 : entry_kind::file;
        line.remove_prefix(2);
        auto tab = line.find('\t');
        const std::string target(tab == std::string_view::npos ? "" : line.substr(tab + 1));
        auto path = entry_destination("kelu/" + std::string(line.substr(0, tab)), top);
        if (!path || path->empty()) { // the bundle folder itself is the scratch folder's
            continue;
        }
        bool fits = true;
        for (const auto& name : *path) {
            fits = fits && name.size() <= NAME_MAX;
        }
        if (fits && tree.add(*path, kind, kind == entry_kind::link ? target : "")) {
            taken.push_back({std::move(*path), kind, target});
        }
    }
    return taken;
}

inline std::string joined(const std::vector<std::string>& path) {
    std::string text;
    for (const auto& name : path) {
        text += (text.empty() ? "" : "/") + name;
    }
    return text;
}

// Creates one entry below `root`, its folders on the way as needed, never following a link.
inline bool build_entry(int root, const tree_entry& entry) {
    unique_fd held;
    int at = root;
    const std::size_t folders =
        entry.kind == entry_kind::folder ? entry.path.size() : entry.path.size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
        const char* name = entry.path[i].c_str();
        if (::mkdirat(at, name, 0755) != 0 && errno != EEXIST) {
            return false;
        }
        held = open_folder(at, name);
        if (!held) {
            return false;
        }
        at = held.get();
    }
    const char* name = entry.path.back().c_str();
    switch (entry.kind) {
    case entry_kind::folder:
        return true;
    case entry_kind::file: {
        unique_fd file(
            ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        return static_cast<bool>(file);
    }
    case entry_kind::link:
        return ::symlinkat(entry.target.c_str(), at, name) == 0;
    }
    return false;
}

inline std::optional<std::string> broken_bundle_tree_property(std::string_view input) {
    bundle_tree tree;
    const auto taken = entries_taken(input, tree);
    if (!tree.check_links()) {
        return std::nullopt;
    }

    static const scratch_folder scratch("bundle-tree");
    if (::mkdirat(scratch.fd(), "bundle", 0755) != 0) {
        return "cannot make the bundle folder: " + errno_text(errno);
    }
    unique_fd bundle = open_folder(scratch.fd(), "bundle");
    std::optional<std::string> broken;
    for (int pass = 0; pass < 2 && !broken && bundle; ++pass) {
        for (const auto& entry : taken) {
            if ((entry.kind == entry_kind::link) == (pass == 1) &&
                !build_entry(bundle.get(), entry)) {
                broken = "an accepted tree cannot be built: \"" + joined(entry.path) + "\" (" +
                         errno_text(errno) + ")";
                break;
            }
        }
    }
    for (const auto& entry : taken) {
        if (broken) {
            break;
        }
        if (entry.kind == entry_kind::link) {
            if (auto outside = leaves_the_folder(bundle.get(), joined(entry.path))) {
                broken = "an accepted link " + *outside;
            }
        }
    }
    remove_tree_at(scratch.fd(), "bundle");
    return broken;
}

} // namespace kelu::updates::testing
