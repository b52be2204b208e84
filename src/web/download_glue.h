// Receives the downloads of every site window (the main window and its popups): each goes to the
// person's Downloads folder under a name reserved for it, DOWNLOADS records where, and a banner
// announces each download that completed. A failed or cancelled one shows nothing and leaves no
// file under its name. Main thread, where the engine reports downloads.
#pragma once

#include <functional>
#include <string_view>

namespace kelu::web {

// Posts a banner: id, title, body and link, in that order (native::show_notification).
using post_notification = std::function<void(std::string_view id, std::string_view title,
                                             std::string_view body, std::string_view url)>;

// Sets the web context's download hooks; once the web engine has started, before the first window.
void receive_downloads(post_notification post);

} // namespace kelu::web
