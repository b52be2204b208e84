// What one update check ends in, apart from the network and the desktop: which notification the
// person sees and whether "Restart to Update" becomes available.
#pragma once

#include <optional>
#include <string_view>

#include "strings/strings.h"

namespace kelu::updates {

// How a check went.
enum class check_result {
    no_update,      // the server offers no newer version
    installed,      // a newer version was downloaded, verified and put in place of the bundle
    not_started,    // no worker could be started for the check
    updater_failed, // the updater could not be made from the settings
    check_failed,   // no usable manifest
    install_failed, // the download, the signature or the installation failed
};

enum class notice { none, up_to_date, failed, ready };

struct check_outcome {
    notice notification = notice::none;
    bool enable_restart_item = false;
};

// A check started from a menu reports every result; the update thread's only an installed update.
check_outcome decide(check_result result, bool interactive);

// A notification the update manager posts; its link is always empty.
struct banner {
    std::string_view id;
    std::string_view title;
    std::string_view body;
};

// The notification for a notice, with texts from the given table; none for notice::none.
std::optional<banner> banner_for(notice shown, const strings::Strings& texts);

} // namespace kelu::updates
