// The probe is a download of the application's own (kept away from the download hooks): its
// destination is asked for as soon as the response's headers have arrived, and that is the
// answer; the download is then cancelled, so nothing is written.
#include "platform/site_probe.h"

#include <utility>

#include "platform/web_context.h"

namespace kelu::platform {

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
    // A failed download is over; an answered one is stopped before it writes anything.
    auto download = std::exchange(download_, {});
    if (answered) {
        webkit_download_cancel(download.get());
    }
    done(answered);
}

} // namespace kelu::platform
