/*
 * Tests `c`, which prepares text for notifications. It drops NUL bytes and replaces each maximal
 * invalid UTF-8 subpart with one U+FFFD. It then keeps at most `max` characters (code points, not
 * bytes) and never splits a character. The caps come from the native header, and `escape_markup`
 * and `valid_utf8` are tested alongside.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "native/native.h"
#include "native/text.h"

namespace kelu::native {
namespace {

using namespace std::string_literals;

struct c_case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
};

void PrintTo(const c_case& row, std::ostream* out) {
    *out << row.name;
}

class CText : public testing::TestWithParam<c_case> {};

TEST_P(CText, DropsNulsCapsCharactersAndRepairsUtf8) {
    const c_case& row = GetParam();
    const std::string result = c(row.text, row.max);
    EXPECT_EQ(result, row.expected);
    // `strlen` equal to `size` proves no NUL byte survived inside the result.
    EXPECT_EQ(std::strlen(result.c_str()), result.size()) << "interior NUL";
}

// Maximal subparts: F1 80 80 is one cut-off sequence, so it gives one U+FFFD, and likewise E1 80
// and C2. A lone 80 after b, and 80 and BF after c, each give one. ED A0 80 gives three because ED
// cannot be followed by A0. F4 90 and the overlong C0 AF are also rejected byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, CText,
    testing::Values(c_case{"ascii_within_cap", "hello", 10, "hello"},
                    c_case{"ascii_cut", "hello", 3, "hel"}, c_case{"cap_zero", "abc", 0, ""},
                    c_case{"two_byte_characters_count_once", "àèìòù", 3, "àèì"},
                    c_case{"four_byte_characters_count_once", "😀🙂😉", 2, "😀🙂"},
                    c_case{"cap_never_splits_a_character", "a€b", 2, "a€"},
                    c_case{"nuls_dropped_and_not_counted", "a\0b\0\0c"s, 2, "ab"},
                    c_case{"nuls_between_multibyte", "è\0é\0\0ü"s, 3, "èéü"},
                    c_case{"only_nuls", "\0\0\0"s, 5, ""},
                    c_case{"invalid_byte_becomes_replacement",
                           "a\xFF"
                           "b",
                           10, "a\uFFFDb"},
                    c_case{"replacement_counts_as_one_character",
                           "\xFF\xFE"
                           "ab",
                           3, "\uFFFD\uFFFDa"},
                    c_case{"truncated_sequence_at_end", "ab\xE2\x82", 10, "ab\uFFFD"},
                    c_case{"surrogate_code_point", "\xED\xA0\x80", 10, "\uFFFD\uFFFD\uFFFD"},
                    c_case{"above_unicode_range", "\xF4\x90\x80\x80", 10,
                           "\uFFFD\uFFFD\uFFFD\uFFFD"},
                    c_case{"overlong_slash", "\xC0\xAF", 10, "\uFFFD\uFFFD"},
                    // Unicode's example of maximal subparts: each becomes one U+FFFD.
                    c_case{"maximal_subparts",
                           "a\xF1\x80\x80\xE1\x80\xC2"
                           "b\x80"
                           "c\x80\xBF"
                           "d",
                           100, "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const testing::TestParamInfo<c_case>& info) { return std::string(info.param.name); });

TEST(NotificationCaps, CountCharactersNotBytes) {
    struct cap {
        std::size_t value;
        std::size_t expected;
    };
    // The caps are 200 characters for ids and titles, 1000 for bodies and 2000 for links.
    for (const cap& row :
         {cap{id_cap, 200}, cap{title_cap, 200}, cap{body_cap, 1000}, cap{url_cap, 2000}}) {
        std::string text;
        // Each "é" is two bytes followed by a NUL. The 50 extra characters force a cut, and the
        // cap must count characters and ignore NULs.
        for (std::size_t i = 0; i < row.expected + 50; ++i) {
            text += "é";
            text += '\0';
        }
        std::string expected;
        for (std::size_t i = 0; i < row.expected; ++i) {
            expected += "é";
        }
        EXPECT_EQ(c(text, row.value), expected) << "cap " << row.expected;
    }
}

TEST(EscapeMarkup, EscapesOnlyWhatMarkupWouldInterpret) {
    // Only `<`, `>` and `&` are escaped. Quotes and apostrophes pass through, and an existing
    // `&amp;` is escaped again.
    EXPECT_EQ(escape_markup("a < b & c > d"), "a &lt; b &amp; c &gt; d");
    EXPECT_EQ(escape_markup("<b>x</b> &amp;"), "&lt;b&gt;x&lt;/b&gt; &amp;amp;");
    EXPECT_EQ(escape_markup("don't say \"è\""), "don't say \"è\"");
    EXPECT_EQ(escape_markup(""), "");
}

TEST(ValidUtf8, KeepsValidTextAndNulsAndReplacesInvalidSequences) {
    EXPECT_EQ(valid_utf8("Già fatto – ok 😀"), "Già fatto – ok 😀");
    // Unlike `c`, `valid_utf8` keeps NULs and has no cap.
    EXPECT_EQ(valid_utf8("a\0b"s), "a\0b"s);
    EXPECT_EQ(valid_utf8("it\xFF"), "it\uFFFD");
    // E0 80 80 is an overlong form, so each of its three bytes becomes its own U+FFFD.
    EXPECT_EQ(valid_utf8("\xE0\x80\x80"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(valid_utf8(""), "");
}

} // namespace
} // namespace kelu::native
