// Builds gzip-compressed tar archives in memory for the updater's tests, including entries that a
// safe unpacker must refuse (absolute paths, "..", outward links, hard links, devices).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace kelu::updates::testing {

// One entry to write: data holds the content for files and the link path for symbolic and hard
// links, and is unused for folders, devices and fifos.
struct tar_entry {
    enum class kind { file, folder, symlink, hardlink, char_device, fifo };
    std::string path;
    kind type = kind::file;
    std::string data; // file content, or the link target
    int mode = 0644;
};

inline tar_entry file_entry(std::string path, std::string content, int mode = 0644) {
    return {std::move(path), tar_entry::kind::file, std::move(content), mode};
}
inline tar_entry folder_entry(std::string path) {
    return {std::move(path), tar_entry::kind::folder, {}, 0755};
}
inline tar_entry link_entry(std::string path, std::string target) {
    return {std::move(path), tar_entry::kind::symlink, std::move(target), 0777};
}

// Writes each entry into a gzip-filtered pax_restricted tar whose bytes reach out through the
// write callback, and returns out once the writer is closed. A failed open throws
// std::runtime_error.
inline std::string make_tar_gz(const std::vector<tar_entry>& entries) {
    std::string out;
    // The deleter frees the writer on every exit, including the throw below.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    // A final-block size of one byte stops libarchive from padding the last block to its usual
    // block size, so the bytes end right after the last record.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    // A lambda without captures converts to the plain function pointer libarchive takes. The user
    // pointer is &out, and returning the full length reports every byte as written.
    auto append = [](archive*, void* user, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
    };
    if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error("archive_write_open");
    }
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.type) {
        case tar_entry::kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case tar_entry::kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case tar_entry::kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            break;
        // A hard link is written as a regular-file header with a link path and no size, so no data
        // follows it.
        case tar_entry::kind::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.data.c_str());
            break;
        case tar_entry::kind::char_device:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        case tar_entry::kind::fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        archive_write_header(writer.get(), entry.get());
        // Only non-empty files carry data, of the size given in their header.
        if (e.type == tar_entry::kind::file && !e.data.empty()) {
            archive_write_data(writer.get(), e.data.data(), e.data.size());
        }
    }
    // Closing flushes the last tar records and the gzip trailer into out; returning before it
    // would leave the archive cut short.
    archive_write_close(writer.get());
    return out;
}

// The span views the string's own storage, so the string must outlive it.
inline std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text));
}

} // namespace kelu::updates::testing
