// Files and folder trees as the updater's tests compare them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kelu::updates::testing {

// Every entry under a folder: files by content, links by target, folders as "<dir>".
using tree = std::map<std::string, std::string>;

inline std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline tree tree_of(const std::filesystem::path& root) {
    tree result;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        auto name = item.path().lexically_relative(root).string();
        if (item.is_symlink()) {
            result[name] = "-> " + std::filesystem::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            result[name] = "<dir>";
        } else {
            result[name] = read(item.path());
        }
    }
    return result;
}

} // namespace kelu::updates::testing
