#include <gtest/gtest.h>

#include "notifications/decisions.h"

namespace kelu::notifications {
namespace {

TEST(click_route, reserves_the_update_and_download_ids) {
    struct row {
        const char* id;
        click_route expected;
    };
    for (const row& r :
         {row{"kelu-update-ready", click_route::restart},
          row{"kelu-update-ready ", click_route::page}, row{"KELU-UPDATE-READY", click_route::page},
          row{"kelu-update-check", click_route::page},
          row{"download:/home/ada/report.pdf", click_route::reveal_file},
          row{"download:", click_route::reveal_file}, row{"download", click_route::page},
          row{"Download:/x", click_route::page}, row{"chat-1", click_route::page},
          row{"", click_route::page}}) {
        EXPECT_EQ(route_click(r.id), r.expected) << r.id;
    }
}

TEST(page_route_script, hands_ids_and_links_over_as_json_strings) {
    EXPECT_EQ(page_route_script("chat-1", ""),
              R"(window.__keluDesktopClick&&window.__keluDesktopClick("chat-1",""))");
    EXPECT_EQ(page_route_script("say \"hi\"\\now\n\t\xE2\x80\xA8", "https://k.example/?a=\"b\""),
              "window.__keluDesktopClick&&window.__keluDesktopClick("
              "\"say \\\"hi\\\"\\\\now\\n\\t\xE2\x80\xA8\",\"https://k.example/?a=\\\"b\\\"\")");
    EXPECT_EQ(page_route_script(std::string("a\0b", 3), "\x01"),
              "window.__keluDesktopClick&&window.__keluDesktopClick(\"a\\u0000b\",\"\\u0001\")");
    EXPECT_EQ(page_route_script("</script><script>alert(1)</script>", ""),
              "window.__keluDesktopClick&&window.__keluDesktopClick("
              "\"</script><script>alert(1)</script>\",\"\")");
}

TEST(permission_for_status, maps_native_codes_to_page_values) {
    EXPECT_EQ(permission_for_status(0), "default");
    EXPECT_EQ(permission_for_status(1), "denied");
    EXPECT_EQ(permission_for_status(2), "granted");
    EXPECT_EQ(permission_for_status(3), "denied");
    EXPECT_EQ(permission_for_status(-1), "denied");
}

TEST(already_noticed, only_an_exact_marker_for_this_version_counts) {
    EXPECT_FALSE(already_noticed(std::nullopt, "0.1.0"));
    EXPECT_TRUE(already_noticed(std::string("0.1.0"), "0.1.0"));
    EXPECT_FALSE(already_noticed(std::string("0.1.0\n"), "0.1.0"));
    EXPECT_FALSE(already_noticed(std::string("0.0.9"), "0.1.0"));
    EXPECT_FALSE(already_noticed(std::string(""), "0.1.0"));
    EXPECT_FALSE(already_noticed(std::string("0.1.0 "), "0.1.0"));
}

TEST(badge_for_count, clamps_to_one_through_99999_and_clears_otherwise) {
    struct row {
        std::int64_t count;
        std::optional<std::int64_t> badge;
    };
    for (const row& r :
         {row{INT64_MIN, std::nullopt}, row{-1, std::nullopt}, row{0, std::nullopt}, row{1, 1},
          row{42, 42}, row{99999, 99999}, row{100000, 99999}, row{INT64_MAX, 99999}}) {
        EXPECT_EQ(badge_for_count(r.count), r.badge) << r.count;
    }
}

} // namespace
} // namespace kelu::notifications
