/*
 * Checks parse_manifest and select_package against tables of JSON texts. The validity table builds
 * most inputs with with_platforms, which puts one linux-x86_64 entry in a platforms object and
 * appends further top-level members, and expects each text either parsed or refused. The framing
 * table requires the exact error "manifest is not JSON" whenever anything besides one JSON value
 * makes up the text. Further tests check the fields a parsed manifest keeps, the keys
 * platform_keys gives this build, and that select_package takes the first listed key present,
 * using the top-level package only when no platforms object is given.
 */
#include <gtest/gtest.h>

#include "updates/manifest.h"

namespace kelu::updates {
namespace {

// One package entry with both members an entry needs; the invalid rows below show that a missing
// signature, a url that is not a URL or a numeric signature each make parsing fail.
constexpr const char* entry = R"({"url": "https://cdn.example/kelu.tar.gz", "signature": "c2ln"})";

// Builds a manifest whose only platform is linux-x86_64 with entry. fields is pasted right after
// the platforms object, so it must be empty or start with a comma: with_platforms(R"(, "version":
// "0.2.0")") gives {"platforms": {"linux-x86_64": {...}}, "version": "0.2.0"}.
std::string with_platforms(const std::string& fields) {
    return std::string(R"({"platforms": {"linux-x86_64": )") + entry + "}" + fields + "}";
}

// One row of the validity table; name becomes the test's suffix through the name generator below,
// so it must be unique and made of letters, digits and underscores.
struct manifest_case {
    const char* name;
    std::string json;
    // Whether parse_manifest must return a value for json.
    bool valid;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const manifest_case& c, std::ostream* os) {
    *os << c.name;
}

class manifest_validity : public ::testing::TestWithParam<manifest_case> {};

TEST_P(manifest_validity, accepts_or_rejects) {
    auto read = parse_manifest(GetParam().json);
    // read.error() is only evaluated when read holds no value, because reading the error of a
    // std::expected that holds a value is not allowed.
    EXPECT_EQ(read.has_value(), GetParam().valid) << GetParam().json << "\n"
                                                  << (read ? "" : read.error());
}

// Accepted: a version taken from name or carrying a leading v, unknown members, notes, a pub_date
// with offset, fraction or lower-case t, and a null pub_date. Refused: a date without time or
// zone, 2025-02-29 because 2025 is not a leap year, and hour 25. Top-level url and signature form
// a package only when both are present. With a platforms object they are not checked at all, so
// "not checked" passes as a url.
INSTANTIATE_TEST_SUITE_P(
    table, manifest_validity,
    ::testing::Values(
        manifest_case{"minimal", with_platforms(R"(, "version": "0.2.0")"), true},
        manifest_case{"name_for_version", with_platforms(R"(, "name": "0.2.0")"), true},
        manifest_case{"leading_v", with_platforms(R"(, "version": "v0.2.0")"), true},
        manifest_case{"unknown_fields_ignored",
                      with_platforms(R"(, "version": "0.2.0", "extra": [1, {"x": null}])"), true},
        manifest_case{"notes", with_platforms(R"(, "version": "0.2.0", "notes": "fixes")"), true},
        manifest_case{"full_time",
                      with_platforms(R"(, "version": "0.2.0", "pub_date": "2025-01-31T12:00:00Z")"),
                      true},
        manifest_case{
            "offset_and_fraction",
            with_platforms(R"(, "version": "0.2.0", "pub_date": "2025-01-31t12:00:00.123-05:30")"),
            true},
        manifest_case{"null_pub_date", with_platforms(R"(, "version": "0.2.0", "pub_date": null)"),
                      true},
        manifest_case{
            "top_level_package",
            std::string(
                R"({"version": "0.2.0", "url": "https://cdn.example/k.tgz", "signature": "c2ln"})"),
            true},
        manifest_case{
            "platforms_override_top_level",
            with_platforms(R"(, "version": "0.2.0", "url": "not checked", "signature": "x")"),
            true},
        manifest_case{"date_only",
                      with_platforms(R"(, "version": "0.2.0", "pub_date": "2025-01-31")"), false},
        manifest_case{"impossible_day",
                      with_platforms(R"(, "version": "0.2.0", "pub_date": "2025-02-29T00:00:00Z")"),
                      false},
        manifest_case{"no_zone",
                      with_platforms(R"(, "version": "0.2.0", "pub_date": "2025-01-31T12:00:00")"),
                      false},
        manifest_case{"hour_25",
                      with_platforms(R"(, "version": "0.2.0", "pub_date": "2025-01-31T25:00:00Z")"),
                      false},
        manifest_case{"pub_date_number",
                      with_platforms(R"(, "version": "0.2.0", "pub_date": 20250131)"), false},
        manifest_case{"no_version", with_platforms(""), false},
        manifest_case{"version_number", with_platforms(R"(, "version": 2)"), false},
        manifest_case{"version_not_semver", with_platforms(R"(, "version": "0.2")"), false},
        manifest_case{"notes_number", with_platforms(R"(, "version": "0.2.0", "notes": 1)"), false},
        manifest_case{"platforms_array", std::string(R"({"version": "0.2.0", "platforms": []})"),
                      false},
        manifest_case{"entry_not_object",
                      std::string(R"({"version": "0.2.0", "platforms": {"linux-x86_64": "x"}})"),
                      false},
        manifest_case{
            "entry_without_signature",
            std::string(
                R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://a.example/p"}}})"),
            false},
        manifest_case{
            "entry_url_invalid",
            std::string(
                R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "not a url", "signature": "x"}}})"),
            false},
        manifest_case{
            "entry_signature_number",
            std::string(
                R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://a.example/p", "signature": 5}}})"),
            false},
        manifest_case{"top_level_url_only",
                      std::string(R"({"version": "0.2.0", "url": "https://cdn.example/k.tgz"})"),
                      false},
        manifest_case{"no_package_at_all", std::string(R"({"version": "0.2.0"})"), false},
        manifest_case{"not_json", std::string("<html>"), false},
        manifest_case{"json_array", std::string("[]"), false},
        manifest_case{"empty_body", std::string(""), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the whole text is one JSON value decides, before any field is read; every case would be
// a valid manifest on its own.
struct framing_case {
    const char* name;
    std::string text;
    // True: the text must parse. False: it must fail with exactly "manifest is not JSON", which
    // shows that framing refused it before any field was looked at.
    bool is_json;
    // Printed with the assertion, so a failure states the JSON rule the case relies on.
    const char* why;
};

void PrintTo(const framing_case& c, std::ostream* os) {
    *os << c.name;
}

// A complete manifest with a top-level package, so framing alone decides each case;
// framed.substr(1) below drops its opening brace so that other members can be spliced in front.
const std::string framed =
    R"({"version": "0.2.0", "url": "https://cdn.example/k.tgz", "signature": "c2ln"})";
// A single zero byte, built from a count and a char because a "\0" literal ends the C string at
// once and would add nothing when concatenated.
const std::string nul(1, '\0');
// The three bytes the cases use as a UTF-8 byte order mark, placed before, after or twice before
// framed.
const std::string bom = "\xEF\xBB\xBF";

class manifest_framing : public ::testing::TestWithParam<framing_case> {};

TEST_P(manifest_framing, only_one_json_value_is_read) {
    // The text goes in unchanged, embedded NUL bytes included, since std::string carries its own
    // length.
    auto read = parse_manifest(GetParam().text);
    if (GetParam().is_json) {
        EXPECT_TRUE(read) << GetParam().why << ": " << read.error();
    } else {
        // ASSERT rather than EXPECT, because read.error() on the next line may only be read from a
        // failed result.
        ASSERT_FALSE(read) << GetParam().why;
        EXPECT_EQ(read.error(), "manifest is not JSON");
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, manifest_framing,
    ::testing::Values(
        framing_case{"plain", framed, true, "one object"},
        framing_case{"nul_then_garbage", framed + nul + "garbage", false,
                     "a NUL byte is not whitespace; nothing else may follow the value"},
        framing_case{"nul_at_the_end", framed + nul, false, "a NUL byte is not whitespace"},
        framing_case{"nul_before", nul + framed, false, "a NUL byte is not whitespace"},
        framing_case{"nul_between_members",
                     R"({"version": "0.2.0",)" + nul +
                         R"("url": "https://cdn.example/k.tgz", "signature": "c2ln"})",
                     false, "a NUL byte is not whitespace"},
        framing_case{"raw_nul_in_a_string", R"({"notes": "a)" + nul + R"(b", )" + framed.substr(1),
                     false, "control characters in a string must be escaped"},
        framing_case{"escaped_nul_in_a_string", R"({"notes": "a\u0000b", )" + framed.substr(1),
                     true, "\\u0000 is a valid escape"},
        framing_case{"garbage_after", framed + "garbage", false,
                     "nothing but whitespace may follow the value"},
        framing_case{"second_object", framed + framed, false, "a JSON text is one value"},
        framing_case{"second_value_after_a_space", framed + " 1", false,
                     "a JSON text is one value"},
        framing_case{"comment_after", framed + " // more", false, "JSON has no comments"},
        framing_case{"whitespace_around", " \n\t" + framed + " \r\n", true,
                     "whitespace may surround the value"},
        framing_case{"utf8_bom_before", bom + framed, true,
                     "a parser may ignore a byte order mark before the text"},
        framing_case{"utf8_bom_after", framed + bom, false,
                     "a byte order mark is only ignored before the text"},
        framing_case{"utf8_bom_twice", bom + bom + framed, false,
                     "only one byte order mark is ignored"},
        framing_case{"utf16_bom_before", "\xFF\xFE" + framed, false,
                     "JSON exchanged between systems is UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// version takes precedence over name even though both parse. Time values at the edge are kept:
// 2024 is a leap year, second 60 is a leap second, and +14:00 is an allowed offset.
TEST(manifest_fields, version_wins_over_name_and_text_is_kept) {
    auto read = parse_manifest(with_platforms(R"(, "version": "v1.2.3", "name": "9.9.9",
        "notes": "n", "pub_date": "2024-02-29T23:59:60+14:00")"));
    ASSERT_TRUE(read) << read.error();
    // version_text keeps the text as written, leading v included, while version holds it parsed,
    // so v1.2.3 compares equal to parse_semver("1.2.3").
    EXPECT_EQ(read->version_text, "v1.2.3");
    EXPECT_EQ(read->version, *parse_semver("1.2.3"));
    EXPECT_EQ(read->notes, "n");
    EXPECT_EQ(read->pub_date, "2024-02-29T23:59:60+14:00");
}

TEST(platform_keys, name_this_build_most_specific_first) {
    auto keys = platform_keys();
    // Exactly two keys: the -app form first, then the plain os-arch form.
    ASSERT_EQ(keys.size(), 2u);
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(keys[0], "linux-x86_64-app");
    EXPECT_EQ(keys[1], "linux-x86_64");
#endif
    // Checked on every build: the first key joins os_token, arch_token and -app with hyphens,
    // which gives linux-x86_64-app on linux x86_64.
    EXPECT_EQ(keys[0], std::string(os_token()) + "-" + std::string(arch_token()) + "-app");
}

// One row of the choice table: a platforms object spliced into a manifest that also has a valid
// top-level package, and the url select_package must return.
struct choice_case {
    const char* name;
    std::string platforms;  // the "platforms" object, or empty for a top-level package
    const char* chosen_url; // nullptr: the check fails
};

void PrintTo(const choice_case& c, std::ostream* os) {
    *os << c.name;
}

class platform_choice : public ::testing::TestWithParam<choice_case> {};

TEST_P(platform_choice, picks_the_first_present_key) {
    std::string json = R"({"version": "0.2.0", "url": "https://top.example/p", "signature": "t")";
    // An empty string leaves the platforms member out entirely, which is not the same as an empty
    // object "{}".
    if (!GetParam().platforms.empty()) {
        json += R"(, "platforms": )" + GetParam().platforms;
    }
    json += "}";
    auto read = parse_manifest(json);
    ASSERT_TRUE(read) << read.error();
    // Fixed keys rather than platform_keys(), so the choice is the same on every build; their
    // order is the order of preference.
    std::vector<std::string> keys = {"linux-x86_64-app", "linux-x86_64"};
    auto chosen = select_package(*read, keys);
    if (GetParam().chosen_url == nullptr) {
        // When a platforms object exists but holds none of the keys, the result is an error, not
        // the top-level package.
        EXPECT_FALSE(chosen);
    } else {
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->url, GetParam().chosen_url);
    }
}

// The order of members in the JSON does not matter: installer_key_first lists the plain entry
// first and still gets the -app one, because the key list decides. Entries for other platforms
// only give no choice, and an empty platforms object also hides the top-level package.
INSTANTIATE_TEST_SUITE_P(
    table, platform_choice,
    ::testing::Values(
        choice_case{"installer_key_first",
                    R"({"linux-x86_64": {"url": "https://a.example/plain", "signature": "s"},
                        "linux-x86_64-app": {"url": "https://a.example/app", "signature": "s"}})",
                    "https://a.example/app"},
        choice_case{"plain_key_alone",
                    R"({"linux-x86_64": {"url": "https://a.example/plain", "signature": "s"}})",
                    "https://a.example/plain"},
        choice_case{"other_platforms_only",
                    R"({"darwin-x86_64-app": {"url": "https://a.example/mac", "signature": "s"},
                        "linux-aarch64": {"url": "https://a.example/arm", "signature": "s"}})",
                    nullptr},
        choice_case{"empty_platforms_ignore_top_level", "{}", nullptr},
        choice_case{"top_level_serves_every_platform", "", "https://top.example/p"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
