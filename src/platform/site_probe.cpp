// The probe is a download of the application's own (kept away from the download hooks): its
// destination is asked for as soon as the response's headers have arrived, and that is the
// answer. The body is then read to its end into a private temporary folder and thrown away, so
// that the connection stays open for the pages that follow (a cancelled HTTP/1.1 answer closes its
// connection, and the next request would wait for a new handshake).
#include "platform/site_probe.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <glib/gstdio.h>

#include "platform/web_context.h"

namespace kelu::platform {

namespace {

// More than any manifest: an answer this long is cut off.
constexpr std::uint64_t longest_answer = 1024 * 1024;

// Lets an answered probe's download run to its end into a folder of its own, then removes both.
void drain(gobject_ptr<WebKitDownload> download) {
    g_autofree char* folder = g_dir_make_tmp("kelu-probe-XXXXXX", nullptr);
    if (!folder) {
        webkit_download_cancel(download.get());
        return;
    }
    struct drained {
        std::string folder;
        std::string file;
        gobject_ptr<WebKitDownload> download; // kept until it has ended
    };
    auto state =
        std::make_shared<drained>(drained{folder, std::string(folder) + "/answer", download});
    auto ended = [state] {
        g_remove(state->file.c_str());
        g_rmdir(state->folder.c_str());
        state->download = {};
    };
    connect<void(WebKitDownload*)>(download.get(), "finished", [ended](WebKitDownload*) {
        ended();
    }).release();
    connect<void(WebKitDownload*, GError*)>(download.get(), "failed",
                                            [ended](WebKitDownload*, GError*) { ended(); })
        .release();
    connect<void(WebKitDownload*,
                 guint64)>(download.get(), "received-data", [](WebKitDownload* running, guint64) {
        if (webkit_download_get_received_data_length(running) > longest_answer) {
            webkit_download_cancel(running);
        }
    }).release();
    webkit_download_set_destination(download.get(), state->file.c_str());
}

} // namespace

site_probe::site_probe(const std::string& uri, std::function<void(bool answered)> done)
    : done_(std::move(done)) {
    download_ = start_own_download(uri);
    connections_.push_back(connect<gboolean(WebKitDownload*, gchar*)>(
        download_.get(), "decide-destination", [this](WebKitDownload*, gchar*) -> gboolean {
            finish(true);
            return TRUE;
        }));
    connections_.push_back(connect<void(WebKitDownload*, GError*)>(
        download_.get(), "failed", [this](WebKitDownload*, GError*) { finish(false); }));
}

site_probe::~site_probe() {
    connections_.clear();
    if (download_) {
        webkit_download_cancel(download_.get());
    }
}

void site_probe::finish(bool answered) {
    auto done = std::exchange(done_, nullptr);
    if (!done) {
        return;
    }
    connections_.clear();
    // A failed download is over; an answered one goes on to its end on its own.
    auto download = std::exchange(download_, {});
    if (answered) {
        drain(std::move(download));
    }
    done(answered);
}

} // namespace kelu::platform
