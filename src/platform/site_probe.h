// Asks a web site one URL through the web engine's network process, so on the connections, proxy
// and certificates its pages use, and says whether any answer came back: whatever its status, an
// answer means the site is there. The answer's body (up to 1 MiB) is read and thrown away, so the
// connection stays open for the pages that follow. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/gobject.h"

namespace kelu::platform {

class site_probe {
public:
    // `done` runs once: true at the first answer, false when the request failed. It never runs
    // after the probe is gone, and it may destroy the probe.
    site_probe(const std::string& uri, std::function<void(bool answered)> done);
    site_probe(const site_probe&) = delete;
    site_probe& operator=(const site_probe&) = delete;
    ~site_probe(); // a probe still under way is cancelled

private:
    void finish(bool answered);

    gobject_ptr<WebKitDownload> download_;
    std::vector<signal_connection> connections_;
    std::function<void(bool)> done_;
};

} // namespace kelu::platform
