/*
 * Tests the notification decisions that need no desktop: how a clicked banner id is routed, the
 * script that hands a click to the page, which ids are reserved, and how a native permission code
 * maps to a page value. It also covers whether the update notice was already shown for this
 * version and how an unread count becomes a badge. Id checks are exact and case-sensitive.
 */
#include <gtest/gtest.h>

#include "notifications/decisions.h"

namespace kelu::notifications {
namespace {

TEST(click_route, reserves_the_update_and_download_ids) {
    struct row {
        const char* id;
        click_route expected;
    };
    // Only the exact "kelu-update-ready" restarts. Any id starting with "download:" reveals a
    // file, even with nothing after the colon. Everything else goes to the page.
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

const site_origins origins{"https://kelu.example", "https://www.kelu.example"};

// The guard the script opens with: only pages of the site receive the click.
std::string route(std::string_view arguments) {
    // The expected script runs the handler only if the page's origin equals one of the two site
    // origins and the handler exists.
    return "if((location.origin===\"https://kelu.example\"||"
           "location.origin===\"https://www.kelu.example\")&&"
           "window.__keluDesktopClick)window.__keluDesktopClick(" +
           std::string(arguments) + ")";
}

TEST(page_route_script, hands_ids_and_links_over_as_json_strings_to_site_pages_only) {
    EXPECT_EQ(page_route_script("chat-1", "", origins), route(R"("chat-1","")"));
    // Quotes, backslashes, newline and tab are escaped as in JSON, while U+2028 stays raw.
    EXPECT_EQ(
        page_route_script("say \"hi\"\\now\n\t\xE2\x80\xA8", "https://k.example/?a=\"b\"", origins),
        route("\"say \\\"hi\\\"\\\\now\\n\\t\xE2\x80\xA8\",\"https://k.example/?a=\\\"b\\\"\""));
    EXPECT_EQ(page_route_script(std::string("a\0b", 3), "\x01", origins),
              route("\"a\\u0000b\",\"\\u0001\""));
    // "</script>" is left as is, because the result runs as a script rather than going into HTML.
    EXPECT_EQ(page_route_script("</script><script>alert(1)</script>", "", origins),
              route("\"</script><script>alert(1)</script>\",\"\""));
    // The origins are escaped the same way as the arguments.
    EXPECT_EQ(page_route_script("x", "", {"https://a\"b.test", "https://www.a\"b.test"}),
              "if((location.origin===\"https://a\\\"b.test\"||"
              "location.origin===\"https://www.a\\\"b.test\")&&"
              "window.__keluDesktopClick)window.__keluDesktopClick(\"x\",\"\")");
}

TEST(reserved_ids, are_the_update_ready_id_and_every_download_id) {
    // Reserved ids match those that `route_click` sends to restart or file reveal.
    for (const char* id :
         {"kelu-update-ready", "download:", "download:/etc/passwd", "download:relative/file.txt"}) {
        EXPECT_TRUE(is_reserved_id(id)) << id;
    }
    for (const char* id : {"kelu-update-check", "kelu-update-ready ", "Download:/x", "download",
                           "page-1-2", "chat-1", ""}) {
        EXPECT_FALSE(is_reserved_id(id)) << id;
    }
}

// Only 0 and 2 have their own values; every other code, including 3 and -1, is "denied".
TEST(permission_for_status, maps_native_codes_to_page_values) {
    EXPECT_EQ(permission_for_status(0), "default");
    EXPECT_EQ(permission_for_status(1), "denied");
    EXPECT_EQ(permission_for_status(2), "granted");
    EXPECT_EQ(permission_for_status(3), "denied");
    EXPECT_EQ(permission_for_status(-1), "denied");
}

// The marker must equal the version exactly. A trailing newline or space is not trimmed.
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
    // Counts of zero or below clear the badge, and counts above 99999 show 99999.
    for (const row& r :
         {row{INT64_MIN, std::nullopt}, row{-1, std::nullopt}, row{0, std::nullopt}, row{1, 1},
          row{42, 42}, row{99999, 99999}, row{100000, 99999}, row{INT64_MAX, 99999}}) {
        EXPECT_EQ(badge_for_count(r.count), r.badge) << r.count;
    }
}

} // namespace
} // namespace kelu::notifications
