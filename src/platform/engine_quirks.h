// Differences in what the web engine reports, kept in one place with the reason for each.
#pragma once

#include <string>
#include <string_view>

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include "platform/web_window.h"

namespace kelu::platform::quirks {

// WebKitGTK 2.50 reports a new window's requested geometry with the features the page left out
// filled in: position 0,0 and size 200 x 200 (either side alone when only the other was given).
// A page that asks for exactly those values therefore gets the default size or placement. Remove
// once the engine reports which features were given.
inline window_geometry requested_geometry(const GdkRectangle& reported) {
    constexpr int unspecified_side = 200;
    window_geometry geometry;
    if (reported.x != 0 || reported.y != 0) {
        geometry.position = {reported.x, reported.y};
    }
    bool width_given = reported.width > 0 && reported.width != unspecified_side;
    bool height_given = reported.height > 0 && reported.height != unspecified_side;
    if (width_given || height_given) {
        geometry.size = {reported.width, reported.height};
    }
    return geometry;
}

// WebKitGTK 2.50 reports window.open() without a URL as the empty text rather than "about:blank",
// which is what such a window starts with. Remove once the engine reports the URL the window gets.
inline std::string requested_window_uri(const char* reported) {
    return reported && *reported ? reported : "about:blank";
}

// WebKitGTK 2.50 writes a download to its destination's name followed by this suffix and renames
// that file over the destination once it is complete. A file already there under that name is
// moved aside to the name followed by "~", so a destination must be chosen with that name free.
// Remove once the engine writes to a file of its own choosing.
inline constexpr std::string_view download_working_suffix = ".wkdownload";

// WebKitGTK 2.50 reports a download as complete when the server, having answered with
// "Connection: close", closes the connection before the whole body came: the file holds less than
// the response's Content-Length announced. Only a body without a content coding can be measured
// against that length (a decoded one may be shorter than the coded one sent). Remove once the
// engine fails such a download itself.
inline bool download_cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) {
        return false;
    }
    guint64 announced = webkit_uri_response_get_content_length(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* coding =
        headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (announced == 0 || (coding != nullptr && g_ascii_strcasecmp(coding, "identity") != 0)) {
        return false;
    }
    return webkit_download_get_received_data_length(download) < announced;
}

} // namespace kelu::platform::quirks
