// Differences in what the web engine reports, kept in one place with the reason for each.
#pragma once

#include <string>

#include <gdk/gdk.h>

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

} // namespace kelu::platform::quirks
