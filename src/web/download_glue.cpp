#include "web/download_glue.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <glib.h>

#include "platform/engine_quirks.h"
#include "platform/web_context.h"
#include "runtime/trace.h"
#include "strings/strings.h"
#include "web/downloads.h"

namespace kelu::web {

namespace {

// Where each running download goes, by the URL text it fetches; lives as long as the process.
download_table DOWNLOADS;

// The file each running download has reserved, by its destination path, with the folder it was
// reserved in. Main thread.
struct reservation {
    download_folder folder;
    reserved_file file;
};
std::map<std::string, reservation>& reservations() {
    static std::map<std::string, reservation> running;
    return running;
}

// The person's Downloads folder; the working folder when the desktop names none.
std::filesystem::path downloads_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        return folder;
    }
    std::error_code error;
    return std::filesystem::current_path(error);
}

std::optional<std::string> on_requested(const platform::download_request& request) {
    std::filesystem::path path = downloads_folder();
    auto folder = download_folder::open(path);
    if (!folder) {
        runtime::trace("downloads",
                       "cannot open the folder " + path.string() + ": " + folder.error().message());
        return std::nullopt;
    }
    auto file = folder->reserve(request.suggested_name, platform::quirks::download_working_suffix);
    if (!file) {
        runtime::trace("downloads", "no name free in " + path.string() + " for \"" +
                                        request.suggested_name + "\": " + file.error().message());
        return std::nullopt;
    }
    std::string destination = file->path;
    DOWNLOADS.requested(request.uri, destination);
    reservations().insert_or_assign(destination, reservation{std::move(*folder), std::move(*file)});
    return destination;
}

// From here on the engine's own files stand under the download's name.
void on_writing(const platform::download_request&, const std::string& destination) {
    if (auto held = reservations().find(destination); held != reservations().end()) {
        held->second.folder.adopt_engine_files(held->second.file,
                                               platform::quirks::download_working_suffix);
    }
}

void on_finished(const post_notification& post, const platform::download_request& request,
                 const std::string& destination, bool success) {
    if (destination.empty()) {
        return; // it never had a destination, so it was never recorded
    }
    std::optional<std::string> recorded = DOWNLOADS.finished(request.uri);
    auto held = reservations().extract(destination);
    if (!success) {
        runtime::trace("downloads", "the download of " + request.uri + " did not complete");
        if (held) {
            if (std::error_code error = held.mapped().folder.discard(
                    held.mapped().file, platform::quirks::download_working_suffix)) {
                runtime::trace("downloads",
                               "cannot remove " + destination + ": " + error.message());
            }
        }
        return;
    }
    if (recorded) {
        const strings::Strings& texts = strings::t();
        post(download_notification_id(*recorded), texts.download_complete_title,
             texts.download_complete_body, "");
    }
}

} // namespace

void receive_downloads(post_notification post) {
    platform::set_download_hooks({
        .destination = &on_requested,
        .writing = &on_writing,
        .finished = [post = std::move(post)](
                        const platform::download_request& request, const std::string& destination,
                        bool success) { on_finished(post, request, destination, success); },
    });
}

} // namespace kelu::web
