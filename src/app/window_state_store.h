// Keeps the main window's geometry between runs: restored right after each creation of the main
// window (built hidden, and shown by the restore), saved when the application exits. Main thread.
// Unreadable or implausible saved state means the defaults; a failure to save is dropped.
#pragma once

#include <string>

#include "platform/web_window.h"

namespace kelu::app {

void restore_window_state(platform::web_window& window, const std::string& identifier);
void save_window_state(const platform::web_window& window, const std::string& identifier);

} // namespace kelu::app
