#include "web/downloads.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "notifications/decisions.h"
#include "url/utf8.h"

namespace kelu::web {

namespace {

// A last extension longer than this is no file type worth keeping when a name is cut.
constexpr std::size_t kept_extension_max = 16;
// Enough numbered names for any real folder; past them the download is refused, not looped on.
constexpr unsigned numbered_names_tried = 10000;
// What most file systems take when the folder's own limit cannot be read.
constexpr std::size_t usual_name_max = 255;

// Characters that would make a name lie about itself: line breaks and other controls, and the
// marks that reorder text (a name that shows "report.pdf" but ends in ".exe").
bool is_unsafe_in_name(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The longest prefix of valid UTF-8 text within limit bytes that ends on a character boundary.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The text within limit bytes, keeping its last extension when that is short and something of
// the rest still fits before it.
std::string fit(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t dot = text.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        std::string_view extension = text.substr(dot);
        if (extension.size() <= kept_extension_max && extension.size() < limit) {
            std::string_view head = cut_utf8(text.substr(0, dot), limit - extension.size());
            if (!head.empty()) {
                return std::string(head) + std::string(extension);
            }
        }
    }
    return std::string(cut_utf8(text, limit));
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Whether anything, a link included, has this name in the folder.
bool exists_at(int folder, const std::string& name) {
    struct stat status {};
    return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The regular file under the name, held open; never a link or its target.
std::optional<held_file> hold_regular_file(int folder, const std::string& name) {
    descriptor fd(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return held_file{std::move(fd), status.st_dev, status.st_ino};
}

// Whether the name belongs to another download's files: its working file exists, or it is the
// working file of an existing name.
bool used_by_the_engine(int folder, const std::string& name, std::string_view working_suffix) {
    if (working_suffix.empty()) {
        return false;
    }
    if (exists_at(folder, name + std::string(working_suffix))) {
        return true;
    }
    return name.ends_with(working_suffix) && name.size() > working_suffix.size() &&
           exists_at(folder, name.substr(0, name.size() - working_suffix.size()));
}

} // namespace

std::string clean_file_name(std::string_view suggested, std::size_t name_max) {
    std::string text = url::to_valid_utf8(suggested);
    if (std::size_t separator = text.find_last_of("/\\"); separator != std::string::npos) {
        text.erase(0, separator + 1);
    }
    std::string name;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t start = at;
        char32_t c = url::next_code_point(text, at);
        if (is_unsafe_in_name(c)) {
            name += '_';
        } else {
            name.append(text, start, at - start);
        }
    }
    name.erase(0, name.find_first_not_of('.'));
    if (name.empty()) {
        name = fallback_file_name;
    }
    return fit(name, name_max);
}

std::string numbered_name(std::string_view name, unsigned number, std::size_t name_max) {
    if (number == 0) {
        return std::string(name);
    }
    std::string tag = " (" + std::to_string(number) + ")";
    std::size_t dot = name.find('.');
    std::string_view stem = name.substr(0, dot);
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::size_t room = name_max > tag.size() ? name_max - tag.size() : 0;
    if (stem.size() + rest.size() <= room) {
        return std::string(stem) + tag + std::string(rest);
    }
    // Shorten the part before the number first; only a very long rest gives up some of its own.
    if (rest.size() < room) {
        return std::string(cut_utf8(stem, room - rest.size())) + tag + std::string(rest);
    }
    std::string_view kept_stem = cut_utf8(stem, room / 2);
    return std::string(kept_stem) + tag + fit(rest, room - kept_stem.size());
}

std::expected<download_folder, std::error_code>
download_folder::open(const std::filesystem::path& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(last_error());
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_error());
    }
    return download_folder(fd, path.string());
}

std::size_t download_folder::name_max() const {
    long limit = fpathconf(fd_.get(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : usual_name_max;
}

std::expected<reserved_file, std::error_code>
download_folder::reserve(std::string_view suggested, std::string_view working_suffix) const {
    std::size_t limit = name_max();
    limit = limit > working_suffix.size() ? limit - working_suffix.size() : 0;
    std::string name = clean_file_name(suggested, limit);
    for (unsigned number = 0; number <= numbered_names_tried; ++number) {
        std::string candidate = numbered_name(name, number, limit);
        if (used_by_the_engine(fd_.get(), candidate, working_suffix)) {
            continue;
        }
        descriptor fd(openat(fd_.get(), candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::unexpected(last_error());
        }
        struct stat status {};
        if (fstat(fd.get(), &status) != 0) {
            std::error_code error = last_error();
            unlinkat(fd_.get(), candidate.c_str(), 0);
            return std::unexpected(error);
        }
        reserved_file file{candidate, (std::filesystem::path(path_) / candidate).string(), {}};
        file.own.push_back(held_file{std::move(fd), status.st_dev, status.st_ino});
        return file;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

void download_folder::adopt_engine_files(reserved_file& file,
                                         std::string_view working_suffix) const {
    for (const std::string& name : {file.name, file.name + std::string(working_suffix)}) {
        if (auto found = hold_regular_file(fd_.get(), name)) {
            file.own.push_back(std::move(*found));
        }
    }
}

std::error_code download_folder::discard(const reserved_file& file,
                                         std::string_view working_suffix) const {
    std::error_code first_error;
    for (const std::string& name : {file.name, file.name + std::string(working_suffix)}) {
        struct stat status {};
        if (fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !first_error) {
                first_error = last_error();
            }
            continue;
        }
        bool own =
            S_ISREG(status.st_mode) && std::ranges::any_of(file.own, [&](const held_file& held) {
                return held.device == status.st_dev && held.inode == status.st_ino;
            });
        if (!own) {
            continue;
        }
        if (unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT && !first_error) {
            first_error = last_error();
        }
    }
    return first_error;
}

void download_table::requested(std::string url, std::string path) {
    std::lock_guard lock(mutex_);
    paths_.insert_or_assign(std::move(url), std::move(path));
}

std::optional<std::string> download_table::finished(std::string_view url) {
    std::lock_guard lock(mutex_);
    auto entry = paths_.find(url);
    if (entry == paths_.end()) {
        return std::nullopt;
    }
    std::string path = std::move(entry->second);
    paths_.erase(entry);
    return path;
}

std::string download_notification_id(std::string_view path) {
    return std::string(notifications::download_prefix) + url::to_valid_utf8(path);
}

} // namespace kelu::web
