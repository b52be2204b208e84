// JSON string literals and the scripts built from them: each literal must read back, with an
// independent JSON parser, as the text it was made from (invalid UTF-8 as U+FFFD), and a script
// must carry its arguments only inside literals.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/json_string.h"
#include "url/utf8.h"

namespace {

using kelu::url::build_script;
using kelu::url::json_string;

// One row: the test's name, the raw input bytes, and the exact literal json_string must write,
// quotes included.
struct literal_case {
    const char* name;
    std::string_view text;
    std::string_view literal;
};

void PrintTo(const literal_case& c, std::ostream* os) {
    *os << c.name;
}

class json_literal : public testing::TestWithParam<literal_case> {};

// Each literal is checked twice: against its expected text, and by parsing it back against the
// input after invalid UTF-8 is replaced. An escape that looks right but parses to different text
// therefore still fails.
TEST_P(json_literal, is_written_as_expected_and_reads_back) {
    const literal_case& c = GetParam();
    const json_string written(c.text);
    EXPECT_EQ(written.literal(), c.literal);
    const nlohmann::json read = nlohmann::json::parse(written.literal());
    ASSERT_TRUE(read.is_string());
    EXPECT_EQ(read.get<std::string>(), kelu::url::to_valid_utf8(c.text));
}

using namespace std::string_view_literals;

// Rows with a NUL use string_view literals, since a C string would stop there. For invalid UTF-8
// the rows expect one replacement per rejected byte: overlong_three_bytes has three bytes and
// three replacements. A sequence cut short becomes a single replacement, as in truncated_at_end,
// where three bytes give one. Solidus, DEL and the line_separators_pass bytes pass unescaped.
INSTANTIATE_TEST_SUITE_P(
    url, json_literal,
    testing::Values(literal_case{"plain", "/workspace", R"("/workspace")"},
                    literal_case{"empty", "", R"("")"},
                    literal_case{"quotation_mark", R"(a"b)", R"("a\"b")"},
                    literal_case{"reverse_solidus", R"(a\b)", R"("a\\b")"},
                    literal_case{"closing_a_call", R"(");alert(1);(")", R"("\");alert(1);(\"")"},
                    literal_case{"short_escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    literal_case{"nul", "a\0b"sv, R"("a\u0000b")"},
                    literal_case{"other_c0_controls", "\x01\x0B\x1F", R"("\u0001\u000b\u001f")"},
                    literal_case{"del_not_escaped", "\x7F", "\"\x7F\""},
                    literal_case{"solidus_not_escaped", "</script>", R"("</script>")"},
                    literal_case{"line_separators_pass", "\xE2\x80\xA8\xE2\x80\xA9",
                                 "\"\xE2\x80\xA8\xE2\x80\xA9\""},
                    literal_case{"two_to_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA9",
                                 "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA9\""},
                    literal_case{"stray_continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
                    literal_case{"invalid_lead", "\xFF\xC0", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    literal_case{"truncated_then_ascii",
                                 "\xE2\x82"
                                 "A",
                                 "\"\xEF\xBF\xBD"
                                 "A\""},
                    literal_case{"truncated_at_end", "x\xF0\x9F\x92", "\"x\xEF\xBF\xBD\""},
                    literal_case{"overlong_slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    literal_case{"overlong_three_bytes", "\xE0\x80\xAF",
                                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    literal_case{"surrogate", "\xED\xA0\x80",
                                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    literal_case{"above_unicode", "\xF4\x90\x80\x80",
                                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                    literal_case{"highest_code_point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
                    literal_case{"replacement_character_kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""}),
    [](const testing::TestParamInfo<literal_case>& info) { return info.param.name; });

// Walks all 128 ASCII values. An unescaped character gives a literal of exactly three bytes
// (quote, character, quote), so a longer literal means an escape was used. That is expected only
// below 0x20 and for the quotation mark and backslash.
TEST(json_string, escapes_every_c0_control_and_nothing_else_in_ascii) {
    for (int c = 0; c < 0x80; ++c) {
        const std::string text(1, static_cast<char>(c));
        const json_string written(text);
        const bool must_escape = c < 0x20 || c == '"' || c == '\\';
        EXPECT_EQ(written.literal().size() > 3, must_escape) << "byte " << c;
        EXPECT_EQ(nlohmann::json::parse(written.literal()).get<std::string>(), text)
            << "byte " << c;
    }
}

// Only adjacent "{}" pairs are placeholders: the braces of the function body are copied unchanged,
// and the two literals fill the placeholders left to right.
TEST(build_script, places_literals_in_order_and_keeps_script_braces) {
    const std::string script = build_script(
        "(function(p,o){if(location.origin===o&&typeof window.__keluDesktopOpen==='function')"
        "window.__keluDesktopOpen(p);else location.assign(o+p);})({},{})",
        json_string("/a\"b\nc"), json_string("https://kelu.example"));
    EXPECT_EQ(script,
              "(function(p,o){if(location.origin===o&&typeof window.__keluDesktopOpen==='function')"
              "window.__keluDesktopOpen(p);else location.assign(o+p);})"
              "(\"/a\\\"b\\nc\",\"https://kelu.example\")");
}

TEST(build_script, takes_the_click_call_as_written) {
    const std::string id = "page-1";
    const std::string link = "https://kelu.example/x?a='1'";
    std::string s =
        kelu::url::build_script("window.__keluDesktopClick&&window.__keluDesktopClick({},{})",
                                kelu::url::json_string(id), kelu::url::json_string(link));
    EXPECT_EQ(s, "window.__keluDesktopClick&&window.__keluDesktopClick(\"page-1\","
                 "\"https://kelu.example/x?a='1'\")");
}

// An argument whose text is "{}" is not scanned again after it is placed, and a template with no
// placeholders takes no arguments and comes back unchanged.
TEST(build_script, does_not_reexpand_placeholders_inside_arguments) {
    EXPECT_EQ(build_script("f({},{})", json_string("{}"), json_string("x")), R"(f("{}","x"))");
    EXPECT_EQ(build_script("location.reload()"), "location.reload()");
}

} // namespace
