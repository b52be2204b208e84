// The page zoom the person chose, kept between runs in the configuration folder. Main thread.
#pragma once

#include <string>

namespace kelu::app {

// The kept level, or the normal size (1) when none was kept or the file makes no sense.
double load_page_zoom(const std::string& identifier);

// Keeps the level; a failure to write is dropped (the zoom then lasts for this run).
void save_page_zoom(const std::string& identifier, double level);

} // namespace kelu::app
