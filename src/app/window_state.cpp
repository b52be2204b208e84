/*
 * Converts the main window's saved state to and from a JSON object of eight fields, and turns a
 * saved state plus the connected monitors into a restore_plan. Parsing goes through read_int and
 * read_bool, which reject a missing key, a wrong JSON type or an out-of-range number. A state is
 * accepted only when all eight fields pass. plan_restore calls overlaps to decide whether the
 * saved position is kept.
 */
#include "app/window_state.h"

#include <nlohmann/json.hpp>

namespace kelu::app {

namespace {

using json = nlohmann::json;

// 2^20 (1048576) bounds every coordinate and size, so x + width in overlaps stays far below the
// int range for parsed states.
constexpr int largest_coordinate = 1 << 20;

std::optional<int> read_int(const json& object, const char* key, int low, int high) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // Read as long long so that values outside int are rejected by the range check below instead
    // of being narrowed first.
    auto value = found->get<long long>();
    if (value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<bool> read_bool(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) {
        return std::nullopt;
    }
    return found->get<bool>();
}

bool overlaps(const rect& a, const rect& b) {
    // Strict comparisons, so rectangles that only share an edge do not overlap: a window at x 0
    // with width 100 and a monitor at x 100 give 100 < 100, which is false.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

} // namespace

std::optional<window_state> parse_window_state(std::string_view text) {
    // With exceptions disabled, malformed text yields a discarded value, which is not an object
    // and so gives nullopt.
    json object = json::parse(text, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto x = read_int(object, "x", -largest_coordinate, largest_coordinate);
    auto y = read_int(object, "y", -largest_coordinate, largest_coordinate);
    auto width = read_int(object, "width", 1, largest_coordinate);
    auto height = read_int(object, "height", 1, largest_coordinate);
    auto maximized = read_bool(object, "maximized");
    auto visible = read_bool(object, "visible");
    auto decorated = read_bool(object, "decorated");
    auto fullscreen = read_bool(object, "fullscreen");
    // Any one field missing or mistyped rejects the whole state; keys beyond these eight are
    // ignored.
    if (!x || !y || !width || !height || !maximized || !visible || !decorated || !fullscreen) {
        return std::nullopt;
    }
    return window_state{{*x, *y, *width, *height}, *maximized, *visible, *decorated, *fullscreen};
}

std::string serialize_window_state(const window_state& state) {
    json object = {
        {"x", state.normal.x},          {"y", state.normal.y},
        {"width", state.normal.width},  {"height", state.normal.height},
        {"maximized", state.maximized}, {"visible", state.visible},
        {"decorated", state.decorated}, {"fullscreen", state.fullscreen},
    };
    // Indented by two spaces, with a final newline.
    return object.dump(2) + "\n";
}

restore_plan plan_restore(const std::optional<window_state>& saved, std::span<const rect> monitors,
                          bool can_position) {
    restore_plan plan;
    if (!saved) {
        return plan; // first start: the window as created, shown and focused
    }
    plan.decorated = saved->decorated;
    if (can_position) {
        for (const rect& monitor : monitors) {
            if (overlaps(saved->normal, monitor)) {
                plan.position = std::pair{saved->normal.x, saved->normal.y};
                break;
            }
        }
    }
    // The size is applied even when the position was dropped for lying off every monitor, or when
    // no monitors were given.
    plan.size = std::pair{saved->normal.width, saved->normal.height};
    plan.maximize = saved->maximized;
    plan.fullscreen = saved->fullscreen;
    plan.show_and_focus = saved->visible;
    return plan;
}

} // namespace kelu::app
