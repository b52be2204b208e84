// A model of the tree an update package unpacks into, built entry by entry while the archive is
// read, that decides what the unpacker may create: no entry in the place of another, none under a
// file or a link, and every symbolic link resolving, as the system would resolve it, to an entry
// of the tree. Pure logic over names, no file system; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::updates {

enum class entry_kind { folder, file, link };

// The names of a slash-separated path, empty names (from "//" or a leading or trailing "/") left
// out.
std::vector<std::string_view> split_path(std::string_view path);

// The limit on links followed in one path resolution; the kernel's own limit, so that a link
// accepted here also resolves on disk.
inline constexpr int max_link_hops = 40;

class bundle_tree {
public:
    bundle_tree();

    // Records an entry at `path`: the names below the bundle folder, empty for the bundle folder
    // itself (a folder). Folders on the way that were not recorded yet are implied. Fails, leaving
    // the tree as it was, when the path passes through a file or a link, or names an entry already
    // present (a folder recorded again as a folder excepted). A link needs a target.
    std::expected<void, std::string> add(std::span<const std::string> path, entry_kind kind,
                                         std::string_view link_target = {});

    // Whether every link leads, through any further links, "." and "..", to an entry of the tree:
    // not to an absolute path, not above the bundle folder, not to a missing entry, not through a
    // file, and in no more than max_link_hops links. The failure names the first bad link.
    std::expected<void, std::string> check_links() const;

private:
    struct node {
        entry_kind kind;
        std::size_t parent;
        std::string name;
        std::string target;                                       // links
        std::map<std::string, std::size_t, std::less<>> children; // folders
    };

    std::expected<std::size_t, std::string> resolve(std::size_t folder, std::string_view path,
                                                    int& hops) const;
    std::string path_of(std::size_t index) const;

    std::vector<node> nodes_; // nodes_[0] is the bundle folder
};

} // namespace kelu::updates
