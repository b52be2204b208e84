/*
 * Models the unpacked tree as a vector of nodes tied together by parent indices, with a map from
 * child name to index in each folder, rooted at node 0 for the bundle folder. add is called for
 * each archive entry and grows the tree. check_links resolves every link through resolve, which
 * walks the names, follows links recursively with one shared hop counter, and reports the first
 * failure. A link whose target is added after it resolves only if check_links runs after that
 * entry is added. path_of rebuilds a node's path from the parent indices for messages.
 */
#include "updates/tree.h"

namespace kelu::updates {
// "a//b/" gives {"a", "b"}. The views point into `path`, so they are valid only while that text
// lives.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty()) {
            parts.push_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return parts;
}

// The root is its own parent, index 0. path_of stops there, and resolve refuses ".." from there.
bundle_tree::bundle_tree() {
    nodes_.push_back(node{entry_kind::folder, 0, {}, {}, {}});
}

std::expected<void, std::string> bundle_tree::add(std::span<const std::string> path,
                                                  entry_kind kind, std::string_view link_target) {
    if (kind == entry_kind::link && link_target.empty()) {
        return std::unexpected(std::string("is a symbolic link without a target"));
    }
    if (path.empty()) {
        if (kind != entry_kind::folder) {
            return std::unexpected(std::string("takes the place of the bundle folder"));
        }
        return {};
    }
    // Checked in full before anything is recorded.
    std::size_t at = 0;
    std::size_t depth = 0;
    // This loop walks the folders of the path that already exist and stops at the first missing
    // one. For a/b/c with only a present, depth stops at 1 and `at` is a's index.
    for (; depth + 1 < path.size(); ++depth) {
        auto child = nodes_[at].children.find(path[depth]);
        if (child == nodes_[at].children.end()) {
            break;
        }
        const node& parent = nodes_[child->second];
        if (parent.kind != entry_kind::folder) {
            return std::unexpected(std::string(parent.kind == entry_kind::link
                                                   ? "lies under the symbolic link \""
                                                   : "lies under the file \"") +
                                   path_of(child->second) + "\"");
        }
        at = child->second;
    }
    // A clash is possible only when every parent already existed; otherwise the last name is new.
    if (depth + 1 == path.size()) {
        auto existing = nodes_[at].children.find(path.back());
        if (existing != nodes_[at].children.end()) {
            // Recording a folder again is a no-op.
            if (kind == entry_kind::folder && nodes_[existing->second].kind == entry_kind::folder) {
                return {};
            }
            return std::unexpected(std::string("takes the place of an entry already unpacked"));
        }
    }
    // This returns indices rather than references because push_back may move the nodes.
    auto append = [&](std::size_t parent, const std::string& name, entry_kind what,
                      std::string_view target) {
        nodes_.push_back(node{what, parent, name, std::string(target), {}});
        nodes_[parent].children.emplace(name, nodes_.size() - 1);
        return nodes_.size() - 1;
    };
    // Creates the implied folders from the first missing name on, then the entry itself.
    for (; depth + 1 < path.size(); ++depth) {
        at = append(at, path[depth], entry_kind::folder, {});
    }
    append(at, path.back(), kind, link_target);
    return {};
}

std::expected<std::size_t, std::string>
bundle_tree::resolve(std::size_t folder, std::string_view path, int& hops) const {
    if (path.empty()) {
        return std::unexpected(std::string("has an empty target"));
    }
    if (path.front() == '/') {
        return std::unexpected(std::string("leads outside the bundle (an absolute target)"));
    }
    // A trailing slash asks for a folder, as in a path given to the system.
    const bool folder_wanted = path.back() == '/';
    const auto parts = split_path(path);
    std::size_t at = folder;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == ".") {
            continue;
        }
        if (parts[i] == "..") {
            // ".." from the root fails, so a root link "x" -> "../y" is refused.
            if (at == 0) {
                return std::unexpected(std::string("leads outside the bundle"));
            }
            at = nodes_[at].parent;
            continue;
        }
        auto child = nodes_[at].children.find(parts[i]);
        if (child == nodes_[at].children.end()) {
            return std::unexpected(std::string("leads to a missing entry"));
        }
        std::size_t next = child->second;
        // A link's target is resolved from the link's own folder. The hop count is shared, so
        // chained links add up against max_link_hops.
        if (nodes_[next].kind == entry_kind::link) {
            if (++hops > max_link_hops) {
                return std::unexpected(std::string("passes through too many links (a loop)"));
            }
            auto resolved = resolve(nodes_[next].parent, nodes_[next].target, hops);
            if (!resolved) {
                return resolved;
            }
            next = *resolved;
        }
        if (nodes_[next].kind != entry_kind::folder) {
            // A file may only end the path: "f/x" and "f/" both fail.
            if (i + 1 < parts.size() || folder_wanted) {
                return std::unexpected(std::string("leads through a file"));
            }
            return next;
        }
        at = next;
    }
    // A path ending on a folder returns it; "." returns `folder` itself.
    return at;
}

std::expected<void, std::string> bundle_tree::check_links() const {
    // Links are checked in the order they were added, so the message names the earliest bad one.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].kind != entry_kind::link) {
            continue;
        }
        int hops = 1; // the link itself
        if (auto resolved = resolve(nodes_[i].parent, nodes_[i].target, hops); !resolved) {
            return std::unexpected("symbolic link \"" + path_of(i) + "\" -> \"" + nodes_[i].target +
                                   "\" " + resolved.error());
        }
    }
    return {};
}

// The root gives an empty string. With a at index 1 and b at index 2 under it, path_of(2) is
// "a/b".
std::string bundle_tree::path_of(std::size_t index) const {
    std::string path;
    for (; index != 0; index = nodes_[index].parent) {
        path = nodes_[index].name + (path.empty() ? "" : "/") + path;
    }
    return path;
}

} // namespace kelu::updates
