#include "updates/unpack.h"

#include <memory>

#include <archive.h>
#include <archive_entry.h>

namespace kelu::updates {
namespace {

struct archive_read_deleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct archive_write_deleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using archive_reader = std::unique_ptr<archive, archive_read_deleter>;
using archive_writer = std::unique_ptr<archive, archive_write_deleter>;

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

std::string archive_error(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return std::string(what) + ": " + (text ? text : "unknown archive error");
}

} // namespace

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
    if (top.empty()) {
        top = parts.front();
    } else if (parts.front() != top) {
        return std::unexpected("archive entry \"" + std::string(path) +
                               "\" lies outside the top-level folder \"" + top + "\"");
    }
    return components;
}

bool link_stays_inside(const std::vector<std::string>& components, std::string_view target) {
    if (target.empty() || target.front() == '/' || components.empty()) {
        return false;
    }
    std::size_t depth = components.size() - 1; // the link's folder, counted from the bundle
    for (auto part : split_path(target)) {
        if (part == "..") {
            if (depth == 0) {
                return false;
            }
            --depth;
        } else if (part != ".") {
            ++depth;
        }
    }
    return true;
}

std::expected<void, std::string> unpack_package(std::span<const std::byte> package,
                                                const std::filesystem::path& destination) {
    std::error_code error;
    // The write side refuses to follow symbolic links, so the destination itself must have none.
    auto root = std::filesystem::canonical(destination, error);
    if (error) {
        return std::unexpected("cannot resolve the unpacking folder: " + error.message());
    }

    archive_reader reader(archive_read_new());
    archive_writer writer(archive_write_disk_new());
    if (!reader || !writer) {
        return std::unexpected("cannot create archive handles");
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
        return std::unexpected(archive_error(reader.get(), "package is not a gzip-compressed tar"));
    }

    std::string top;
    std::size_t entries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(archive_error(reader.get(), "cannot read the package"));
        }
        const char* raw_path = archive_entry_pathname(entry);
        std::string_view path = raw_path ? raw_path : "";
        auto components = entry_destination(path, top);
        if (!components) {
            return std::unexpected(components.error());
        }
        if (archive_entry_hardlink(entry) != nullptr) {
            return std::unexpected("archive entry \"" + std::string(path) + "\" is a hard link");
        }
        auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return std::unexpected("archive entry \"" + std::string(path) +
                                   "\" is not a file, folder or symbolic link");
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!link_stays_inside(*components, target ? target : "")) {
                return std::unexpected("archive entry \"" + std::string(path) +
                                       "\" is a symbolic link pointing outside the bundle");
            }
        }
        if (components->empty()) {
            if (type != AE_IFDIR) {
                return std::unexpected("archive entry \"" + std::string(path) +
                                       "\" is not inside a top-level folder");
            }
            continue; // the top-level folder itself: the destination stands for it
        }
        auto target = root;
        for (const auto& part : *components) {
            target /= part;
        }
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return std::unexpected(archive_error(writer.get(), "cannot create " + target.string()));
        }
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
                   ARCHIVE_OK) {
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                    return std::unexpected(
                        archive_error(writer.get(), "cannot write " + target.string()));
                }
            }
            if (status != ARCHIVE_EOF) {
                return std::unexpected(archive_error(reader.get(), "cannot read the package"));
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return std::unexpected(archive_error(writer.get(), "cannot finish " + target.string()));
        }
        ++entries;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return std::unexpected(archive_error(writer.get(), "cannot finish unpacking"));
    }
    if (entries == 0) {
        return std::unexpected("package holds no files");
    }
    return {};
}

} // namespace kelu::updates
