/*
 * Checks that window geometry survives a save and load, and that the restore plan built from it is
 * sound. `serialize_window_state` and `parse_window_state` must round-trip every field, and the
 * parser must return empty for any malformed file. `plan_restore` takes the optional saved state,
 * a span of monitor rectangles and a flag for whether the window may be positioned. From these it
 * returns an optional position and size, the state flags, and whether to show and focus the
 * window.
 */
#include <gtest/gtest.h>

#include "app/window_state.h"

namespace kelu::app {
namespace {

// The one monitor most tests use, passed as the one-element span `{&screen, 1}`.
const rect screen{0, 0, 1920, 1080};

TEST(window_state, round_trips_through_its_file_format) {
    // The assertions below show the field order: the normal rect, then maximized, visible,
    // decorated and fullscreen. The negative x checks that signed coordinates survive the format.
    window_state state{{-40, 25, 1200, 700}, true, false, false, true};
    auto parsed = parse_window_state(serialize_window_state(state));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->normal.x, -40);
    EXPECT_EQ(parsed->normal.y, 25);
    EXPECT_EQ(parsed->normal.width, 1200);
    EXPECT_EQ(parsed->normal.height, 700);
    EXPECT_TRUE(parsed->maximized);
    EXPECT_FALSE(parsed->visible);
    EXPECT_FALSE(parsed->decorated);
    EXPECT_TRUE(parsed->fullscreen);
}

TEST(window_state, falls_back_to_defaults_for_missing_truncated_or_hostile_files) {
    // Only the rect is given here. Cutting its serialization in half yields a truncated but
    // otherwise real file.
    std::string good = serialize_window_state(window_state{{10, 10, 1000, 700}});
    // Every entry must fail to parse. In order: empty, truncated, an array, null, the fullscreen
    // key missing, zero and negative width, x of 1e300, a width of about 10^11, x as a string,
    // maximized as a number, and 65536 opening brackets of nesting.
    const std::string bad[] = {
        "",
        good.substr(0, good.size() / 2),
        "[]",
        "null",
        R"({"x":1,"y":1,"width":1000,"height":700,"maximized":false,"visible":true,"decorated":true})",
        R"({"x":1,"y":1,"width":0,"height":700,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})",
        R"({"x":1,"y":1,"width":-5,"height":700,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})",
        R"({"x":1e300,"y":1,"width":900,"height":700,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})",
        R"({"x":1,"y":1,"width":99999999999,"height":700,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})",
        R"({"x":"1","y":1,"width":900,"height":700,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})",
        R"({"x":1,"y":1,"width":900,"height":700,"maximized":1,"visible":true,"decorated":true,"fullscreen":false})",
        std::string(1 << 16, '['),
    };
    for (const std::string& text : bad) {
        // Only the first 120 characters are printed, so the 64 KiB bracket input does not flood
        // the failure output.
        EXPECT_FALSE(parse_window_state(text)) << text.substr(0, 120);
    }
}

TEST(restore_plan, first_start_keeps_the_window_as_created_and_shows_it) {
    // With no saved state, position and size stay unset, so the window keeps its created geometry.
    // It is still decorated and shown.
    restore_plan plan = plan_restore(std::nullopt, {&screen, 1}, true);
    EXPECT_FALSE(plan.position);
    EXPECT_FALSE(plan.size);
    EXPECT_FALSE(plan.maximize);
    EXPECT_FALSE(plan.fullscreen);
    EXPECT_TRUE(plan.decorated);
    EXPECT_TRUE(plan.show_and_focus);
}

TEST(restore_plan, restores_size_flags_and_a_position_on_a_connected_monitor) {
    // Saved as maximized, visible, undecorated and fullscreen. The plan copies the rect and each
    // flag through.
    window_state saved{{100, 80, 1000, 700}, true, true, false, true};
    restore_plan plan = plan_restore(saved, {&screen, 1}, true);
    EXPECT_EQ(plan.position, (std::pair{100, 80}));
    EXPECT_EQ(plan.size, (std::pair{1000, 700}));
    EXPECT_TRUE(plan.maximize);
    EXPECT_TRUE(plan.fullscreen);
    EXPECT_FALSE(plan.decorated);
    EXPECT_TRUE(plan.show_and_focus);
}

TEST(restore_plan, keeps_the_size_but_not_a_position_off_every_monitor) {
    // The second monitor spans x 1920 to 3200 and y 0 to 1024.
    const rect monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    window_state on_second{{2000, 100, 900, 600}, false, true, true, false};
    EXPECT_EQ(plan_restore(on_second, monitors, true).position, (std::pair{2000, 100}));
    // x = 3300 lies past the second monitor's right edge at 3200, so the position is dropped while
    // the size is kept.
    window_state gone{{3300, 100, 900, 600}, false, true, true, false};
    restore_plan plan = plan_restore(gone, monitors, true);
    EXPECT_FALSE(plan.position);
    EXPECT_EQ(plan.size, (std::pair{900, 600}));
    // This rect covers x -850 to 50 and y -500 to 100. That overlaps the first monitor by 50 by
    // 100 pixels, and this partial overlap is enough to keep the position.
    window_state partly_visible{{-850, -500, 900, 600}, false, true, true, false};
    EXPECT_TRUE(plan_restore(partly_visible, monitors, true).position);
}

TEST(restore_plan, never_positions_where_windows_cannot_place_themselves) {
    window_state saved{{100, 80, 1000, 700}, false, true, true, false};
    // With the third argument false, no position is planned even though the rect sits on a
    // connected monitor.
    EXPECT_FALSE(plan_restore(saved, {&screen, 1}, false).position);
}

TEST(restore_plan, a_window_saved_hidden_is_not_hidden_again) {
    // The visible flag is false in the saved state, yet the plan must not carry that hiding over
    // into the new start.
    window_state hidden{{100, 80, 1000, 700}, false, false, true, false};
    EXPECT_FALSE(plan_restore(hidden, {&screen, 1}, true).show_and_focus);
}

} // namespace
} // namespace kelu::app
