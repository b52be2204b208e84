/*
 * Tests the deep-link handling end to end. deep_link_path turns a parsed link of the app's scheme
 * into a site path. only_shows_main_window and open_path_script then decide what that path does.
 * deep_links_among picks links out of raw delivered strings. Mapping rows follow a link through
 * both steps to an expected path and effect. Hostile rows check that a path which gets a script
 * appears in it only as a quoted string literal, beside the fixed origin.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/named_rows.h"
#include "web/deep_link.h"
#include "web/site.h"

namespace kelu::web {
namespace {

// Built once on first use and dereferenced unchecked, so from_origin must succeed for this text;
// expected_script writes the same origin by hand, and the two must stay equal.
const site& kelu() {
    static const site value = *site::from_origin("https://kelu.example");
    return value;
}

// A link that does not parse is reported with its text, so a broken table row is easy to find;
// every row is meant to be a parsable link.
url::url parsed(std::string_view text) {
    auto result = url::parse(text);
    EXPECT_TRUE(result) << text;
    return *result;
}

// What handling a deep link ends in: the main window only comes forward, the main window's page
// moves to the site path, or nothing happens at all.
enum class effect { show_main_window, open_path, nothing };

// The main-window check comes first, so a path it accepts ("", "/") counts as show_main_window
// whatever the script step would say. Otherwise the effect is open_path exactly when
// open_path_script returns a value: "//elsewhere" gets none and ends in nothing.
effect effect_of(std::string_view site_path) {
    if (only_shows_main_window(site_path)) {
        return effect::show_main_window;
    }
    return open_path_script(site_path, kelu()) ? effect::open_path : effect::nothing;
}

// name becomes the test's name, link goes through parsed, path is deep_link_path's expected output
// and expected is what effect_of must give for that output.
struct mapping_case {
    const char* name;
    const char* link;
    std::string path;
    effect expected;
};

// Makes gtest print a failing row by its name rather than as raw bytes of its fields.
void PrintTo(const mapping_case& row, std::ostream* out) {
    *out << row.name;
}

class deep_link_mapping : public ::testing::TestWithParam<mapping_case> {};

// The effect is checked on the path actually produced, so a wrong path and a wrong decision show
// up as separate failures.
TEST_P(deep_link_mapping, names_a_site_path) {
    const mapping_case& row = GetParam();
    std::string path = deep_link_path(parsed(row.link));
    EXPECT_EQ(path, row.path) << row.link;
    EXPECT_EQ(effect_of(path), row.expected) << row.link;
}

INSTANTIATE_TEST_SUITE_P(
    table, deep_link_mapping,
    ::testing::Values(
        // The forms every deep link comes in.
        mapping_case{"escaped_path_value", "kelu://open?path=%2Fchat%2F42", "/chat/42",
                     effect::open_path},
        mapping_case{"other_pairs_ignored", "kelu://open?path=/chat/42&x=1", "/chat/42",
                     effect::open_path},
        mapping_case{"host_dropped", "kelu://anything/chat/42", "/chat/42", effect::open_path},
        mapping_case{"query_and_fragment_of_the_path_dropped", "kelu:///chat/42?x=1#top",
                     "/chat/42", effect::open_path},
        mapping_case{"escaped_query_and_fragment_inside_the_value",
                     "kelu://open?path=%2Fchat%3Fx%3D1%23top", "/chat?x=1#top", effect::open_path},
        mapping_case{"open_alone", "kelu://open", "", effect::show_main_window},
        mapping_case{"open_with_a_trailing_slash", "kelu://open/", "/", effect::show_main_window},
        mapping_case{"opaque_path", "kelu:chat/42", "chat/42", effect::nothing},
        mapping_case{"scheme_relative_value", "kelu://open?path=//elsewhere", "//elsewhere",
                     effect::nothing},
        mapping_case{"empty_value", "kelu://open?path=", "", effect::show_main_window},
        // How the query is read.
        mapping_case{"plus_is_a_space", "kelu://open?path=/search/a+b+c", "/search/a b c",
                     effect::open_path},
        mapping_case{"escaped_plus_stays_a_plus", "kelu://open?path=/a%2Bb", "/a+b",
                     effect::open_path},
        mapping_case{"blank_written_in_the_link", "kelu://open?path=/a b", "/a b",
                     effect::open_path},
        mapping_case{"first_path_pair_wins", "kelu://open?path=/first&path=/second", "/first",
                     effect::open_path},
        mapping_case{"first_path_pair_wins_even_when_empty", "kelu://open?path=&path=/second", "",
                     effect::show_main_window},
        mapping_case{"pair_without_equals_sign", "kelu://open?path", "", effect::show_main_window},
        mapping_case{"escaped_pair_name", "kelu://open?pa%74h=/chat/1", "/chat/1",
                     effect::open_path},
        mapping_case{"pair_name_with_plus_is_another_name", "kelu://open?path+=/x", "",
                     effect::show_main_window},
        mapping_case{"pair_names_are_case_sensitive", "kelu://open/inbox?PATH=/x", "/inbox",
                     effect::open_path},
        mapping_case{"no_path_pair_falls_back_to_the_path", "kelu://open/chat/9?x=1&y", "/chat/9",
                     effect::open_path},
        mapping_case{"pair_in_the_fragment_does_not_count", "kelu://open#path=/x", "",
                     effect::show_main_window},
        mapping_case{"query_in_the_fragment_does_not_count", "kelu://open?x=1#&path=/y", "",
                     effect::show_main_window},
        // How the path is read.
        mapping_case{"path_escapes_stay", "kelu://open/a%20b/%E2%9C%93", "/a%20b/%E2%9C%93",
                     effect::open_path},
        mapping_case{"blank_in_the_path_is_escaped", "kelu://open/a b", "/a%20b",
                     effect::open_path},
        mapping_case{"dot_segments_resolved", "kelu://open/a/../b/./c", "/b/c", effect::open_path},
        mapping_case{"credentials_and_port_dropped", "kelu://user:pw@host:99/chat/1", "/chat/1",
                     effect::open_path},
        mapping_case{"no_host", "kelu:/chat/42", "/chat/42", effect::open_path},
        mapping_case{"upper_case_scheme", "KELU://Open?path=/x", "/x", effect::open_path},
        mapping_case{"path_that_looks_like_another_host", "kelu://open//evil.test/x",
                     "//evil.test/x", effect::nothing},
        // Values that would take the main window away from the site.
        mapping_case{"absolute_url_value", "kelu://open?path=https://evil.test/",
                     "https://evil.test/", effect::nothing},
        mapping_case{"script_url_value", "kelu://open?path=javascript:alert(1)",
                     "javascript:alert(1)", effect::nothing},
        mapping_case{"backslash_read_as_a_slash", "kelu://open?path=/%5Cevil.test", "/\\evil.test",
                     effect::nothing},
        mapping_case{"tab_dropped_between_slashes", "kelu://open?path=/%09/evil.test",
                     "/\t/evil.test", effect::nothing},
        mapping_case{"line_break_dropped_between_slashes", "kelu://open?path=/%0D%0A/evil.test",
                     "/\r\n/evil.test", effect::nothing},
        mapping_case{"leading_blank", "kelu://open?path=+/chat", " /chat", effect::nothing}),
    test::row_name);

// The script open_path runs in the main window's page: the path reaches the page as data,
// however hostile, and the origin is the service's.
std::string expected_script(std::string_view path_literal) {
    // The script is a function called at once with the path literal and the origin. On that origin
    // with __keluDesktopOpen defined, it hands the path to that function; otherwise it navigates
    // to origin plus path. The literal is inserted exactly as the row writes it, so each test
    // fixes the quoting byte for byte.
    return "(function(p,o){if(location.origin===o&&typeof window.__keluDesktopOpen==='function')"
           "window.__keluDesktopOpen(p);else location.assign(o+p);})(" +
           std::string(path_literal) + ",\"https://kelu.example\")";
}

// literal is the quoted, escaped form the script must contain; path is the decoded value before
// quoting.
struct hostile_case {
    const char* name;
    std::string link;
    std::string path;
    std::string literal; // the path as the script writes it
};

void PrintTo(const hostile_case& row, std::ostream* out) {
    *out << row.name;
}

class hostile_deep_link : public ::testing::TestWithParam<hostile_case> {};

// Every hostile path starts with a single "/", so a script is required before its text is
// compared.
TEST_P(hostile_deep_link, reaches_the_page_as_a_string) {
    const hostile_case& row = GetParam();
    std::string path = deep_link_path(parsed(row.link));
    EXPECT_EQ(path, row.path);
    auto script = open_path_script(path, kelu());
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, expected_script(row.literal));
}

// Long enough to show that neither deep_link_path nor the quoting cuts a value short.
const std::string long_value(100000, 'a');

INSTANTIATE_TEST_SUITE_P(
    table, hostile_deep_link,
    ::testing::Values(
        hostile_case{"quotes_and_backslash", "kelu://open?path=/chat/%22%27%5C%22)%3B",
                     "/chat/\"'\\\");", R"("/chat/\"'\\\");")"},
        hostile_case{"closing_script_tag",
                     "kelu://open?path=/x%3C/script%3E%3Cscript%3Ealert(1)%3C/script%3E",
                     "/x</script><script>alert(1)</script>",
                     "\"/x</script><script>alert(1)</script>\""},
        hostile_case{"line_separator", "kelu://open?path=/a%E2%80%A8b%E2%80%A9c",
                     "/a\xE2\x80\xA8"
                     "b\xE2\x80\xA9"
                     "c",
                     "\"/a\xE2\x80\xA8"
                     "b\xE2\x80\xA9"
                     "c\""},
        hostile_case{"nul_and_line_break", "kelu://open?path=/a%00b%0Ac",
                     std::string("/a\0b\nc", 6), R"("/a\u0000b\nc")"},
        hostile_case{"invalid_utf8", "kelu://open?path=/a%FF%C0b",
                     "/a\xEF\xBF\xBD\xEF\xBF\xBD"
                     "b",
                     "\"/a\xEF\xBF\xBD\xEF\xBF\xBD"
                     "b\""},
        hostile_case{"template_and_comment", "kelu://open?path=/%60${x}%60//*/", "/`${x}`//*/",
                     "\"/`${x}`//*/\""},
        hostile_case{"very_long", "kelu://open?path=/" + long_value, "/" + long_value,
                     "\"/" + long_value + "\""}),
    test::row_name);

TEST(deep_links_among, keeps_parsable_links_of_the_scheme_in_order) {
    const std::array<std::string, 13> delivered{
        "kelu://open?path=/a",
        "https://kelu.example/x",
        "garbage",
        "",
        "kelu:",
        "KELU://Open/b",
        "  kelu://open/c\n",
        "kelux://open/d",
        "kelu-app://app/index.html",
        "file:///tmp/kelu://open",
        "kelu://[::1/",
        "/kelu://open/e",
        "kelu://open?path=/last",
    };
    // hrefs are collected so the comparison covers both which links are kept and their order.
    std::vector<std::string> kept;
    for (const url::url& link : deep_links_among(delivered, "kelu")) {
        kept.emplace_back(link.href());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"kelu://open?path=/a", "kelu:", "kelu://Open/b",
                                              "kelu://open/c", "kelu://open?path=/last"}));
}

// The wanted scheme is a parameter: with "other" only the other link is kept, and an empty input
// gives an empty result.
TEST(deep_links_among, follows_the_configured_scheme) {
    const std::array<std::string, 2> delivered{"kelu://open", "other://open"};
    auto links = deep_links_among(delivered, "other");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].href(), "other://open");
    EXPECT_TRUE(deep_links_among({}, "kelu").empty());
}

} // namespace
} // namespace kelu::web
