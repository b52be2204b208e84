/*
 * Tests `preferred_language_tag`, which turns locale variables into a hyphenated language tag, and
 * `copy_terminated`, which writes a tag into a C buffer. Per the rows, `locale_environment` holds
 * LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order. The first non-empty entry of the LANGUAGE
 * list wins; otherwise the first of the rest that is set. The codeset and modifier are dropped and
 * the case is normalized. C, C.UTF-8 and POSIX give "en", as does nothing set.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "native/language.h"

namespace kelu::native {
namespace {

// `expected` is the tag the row's environment must produce.
struct language_case {
    const char* name;
    locale_environment environment;
    const char* expected;
};

void PrintTo(const language_case& row, std::ostream* out) {
    *out << row.name;
}

class PreferredLanguageTag : public testing::TestWithParam<language_case> {};

TEST_P(PreferredLanguageTag, FromLocaleVariables) {
    EXPECT_EQ(preferred_language_tag(GetParam().environment), GetParam().expected);
}

// "c_utf8_locale_is_english" shows that C in LC_ALL yields "en" without falling through to LANG.
// "script_and_region_case" shows the case rules: language lower, script capitalized, region upper.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreferredLanguageTag,
    testing::Values(
        language_case{"nothing_set", {}, "en"},
        language_case{"lang_with_codeset_and_modifier", {"", "", "", "it_IT.UTF-8@euro"}, "it-IT"},
        language_case{
            "language_list_first_entry_wins", {"fr_FR:it_IT", "", "", "it_IT.UTF-8"}, "fr-FR"},
        language_case{"language_list_skips_empty_entries", {"::de:it", "", "", ""}, "de"},
        language_case{
            "language_list_of_empty_entries_is_unset", {":", "", "", "pt_BR.UTF-8"}, "pt-BR"},
        language_case{
            "lc_all_before_lc_messages_and_lang", {"", "it_CH.UTF-8", "de_DE", "en_US"}, "it-CH"},
        language_case{"lc_messages_before_lang", {"", "", "de_AT.UTF-8", "en_US.UTF-8"}, "de-AT"},
        language_case{"c_locale_is_english", {"", "", "", "C"}, "en"},
        language_case{"c_utf8_locale_is_english", {"", "C.UTF-8", "", "it_IT"}, "en"},
        language_case{"posix_locale_is_english", {"", "", "POSIX", ""}, "en"},
        language_case{"modifier_without_codeset", {"", "", "", "sr_RS@latin"}, "sr-RS"},
        language_case{"script_and_region_case", {"", "", "", "ZH_hant_tw.UTF-8"}, "zh-Hant-TW"},
        language_case{"numeric_region_kept", {"", "", "", "es_419.UTF-8"}, "es-419"}),
    [](const testing::TestParamInfo<language_case>& info) { return std::string(info.param.name); });

TEST(CopyTerminated, CutsToCapacityMinusOneAndTerminates) {
    const std::string long_tag(70, 'x');
    std::array<char, 64> buffer{};
    // With capacity 64 and 70 characters, 63 are copied and the 64th byte is the terminator.
    copy_terminated(long_tag, buffer.data(), 64);
    EXPECT_EQ(std::string(buffer.data()), std::string(63, 'x'));

    buffer.fill('#');
    copy_terminated("it-IT", buffer.data(), 64);
    EXPECT_EQ(std::string(buffer.data()), "it-IT");

    buffer.fill('#');
    // With capacity 1, only the terminator is written. The check on `buffer[1]` proves nothing
    // lands past it.
    copy_terminated("it-IT", buffer.data(), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
}

TEST(CopyTerminated, WritesNothingWithoutRoom) {
    std::array<char, 4> buffer{'#', '#', '#', '#'};
    // A capacity of zero or below, or a null buffer, must leave the bytes untouched. The capacity
    // is therefore signed.
    copy_terminated("en", buffer.data(), 0);
    copy_terminated("en", buffer.data(), -5);
    copy_terminated("en", nullptr, 4);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "####");
}

} // namespace
} // namespace kelu::native
