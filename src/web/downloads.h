// Downloads without the toolkit: the plain file name a server's suggestion becomes, the numbered
// names tried when one is taken, the Downloads folder in which a name is reserved by creating the
// file, the table of running downloads and the id of the banner that announces a finished one.
// The glue (download_glue.h) calls these on the main thread; nothing here needs a particular one,
// and download_table may be shared between threads.
//
// The suggested name comes from a server (Content-Disposition, the URL), so it is reduced to one
// plain file name before it comes near the folder, and the folder is only written through its
// descriptor with exclusive creates that never follow a link: nothing lands outside it, and no
// download takes the place of another file, whatever raced for the name meanwhile.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/unique_fd.h"

namespace kelu::web {

// The name used when nothing of the suggestion is left.
inline constexpr std::string_view fallback_file_name = "download";

// The suggestion as one plain file name of at most name_max bytes: only what follows its last "/"
// or "\", invalid UTF-8 repaired to U+FFFD, control and text-direction characters replaced by "_",
// no leading dots (a server picks no hidden file), never empty. A longer name is cut on a
// character boundary, keeping a short last extension.
std::string clean_file_name(std::string_view suggested, std::size_t name_max);

// The name to try after number taken ones: the name itself for 0, otherwise " (number)" inserted
// before its first "." (at its end when it has none). The part around the number is cut so that
// the result stays within name_max bytes; the number itself is always kept whole.
std::string numbered_name(std::string_view name, unsigned number, std::size_t name_max);

// An open file descriptor, closed with its holder.
using descriptor = runtime::unique_fd;

// One of a download's own files, held open: while it is held, its device and inode numbers cannot
// pass to another file, so they tell exactly whether a name still holds it.
struct held_file {
    descriptor fd;
    dev_t device = 0;
    ino_t inode = 0;
};

// A file reserved for a download: the name it got in the folder, its full path, and the files
// that are the download's own under that name, so that only those are ever removed again.
struct reserved_file {
    std::string name;
    std::string path;
    std::vector<held_file> own; // the created file, then the engine's (adopt_engine_files)
};

// The Downloads folder, held open by descriptor while downloads use it.
class download_folder {
public:
    // Opens the folder, creating it when it is missing (its parent must exist).
    static std::expected<download_folder, std::error_code> open(const std::filesystem::path& path);

    // Creates an empty file under the first free name for the suggestion (clean_file_name, then
    // numbered_name 1, 2, ...). Choosing and creating are one step: a name is taken by any entry,
    // a link included, and never opened through one. The engine writes a download beside its
    // destination under the name followed by working_suffix, so a name is also taken when that
    // file exists, or when the name is such a file of an existing one; names stay short enough
    // for the suffix to fit after them.
    std::expected<reserved_file, std::error_code> reserve(std::string_view suggested,
                                                          std::string_view working_suffix) const;

    // Once the engine writes the download, the files it made under the name and under the name
    // followed by working_suffix (which becomes the name's file when it completes) are the
    // download's own too.
    void adopt_engine_files(reserved_file& file, std::string_view working_suffix) const;

    // Removes what a failed download left under its name and its working name, where they hold
    // its own files: anything else that took a name meanwhile (another file, a link) stays.
    std::error_code discard(const reserved_file& file, std::string_view working_suffix) const;

    // The longest file name the folder's file system takes, in bytes.
    std::size_t name_max() const;

private:
    download_folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    descriptor fd_;
    std::string path_;
};

// DOWNLOADS' type: the destination recorded for each running download, by the URL text it fetches.
// Every operation takes the lock for one insertion or removal only.
class download_table {
public:
    // A download of url to path was requested; replaces an earlier entry for the same URL text.
    void requested(std::string url, std::string path);
    // A download of url finished: its recorded path, removed from the table, or nothing when the
    // table holds none (another download of the same URL finished first).
    std::optional<std::string> finished(std::string_view url);

private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> paths_;
};

// The id of the banner announcing a finished download: "download:" and the path, in which bytes
// that are not valid UTF-8 become U+FFFD.
std::string download_notification_id(std::string_view path);

} // namespace kelu::web
