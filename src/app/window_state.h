// The main window's saved state: what is kept between runs (its normal size and position, and
// whether it was maximized, visible, decorated or full screen), how it is stored (a small JSON
// file), and how a saved state is applied to a newly created main window. Pure functions; the
// glue in window_state_store.cpp reads and writes the file and applies the plan on the main thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kelu::app {

struct rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct window_state {
    rect normal; // position and inner size when neither maximized nor full screen
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

// Nothing for text that is not a complete, plausible state (missing, truncated or hostile files
// fall back to the defaults).
std::optional<window_state> parse_window_state(std::string_view json);
std::string serialize_window_state(const window_state& state);

struct restore_plan {
    bool decorated = true;
    std::optional<std::pair<int, int>> position;
    std::optional<std::pair<int, int>> size;
    bool maximize = false;
    bool fullscreen = false;
    bool show_and_focus = true;
};

// Restoring never hides the window. The position is used only where windows can place themselves
// and only when the saved area overlaps a connected monitor.
restore_plan plan_restore(const std::optional<window_state>& saved, std::span<const rect> monitors,
                          bool can_position);

} // namespace kelu::app
