/*
 * Checks the version parser and its ordering with table-driven cases. Each order_case gives two
 * texts that must both parse and rank strictly lower then higher under <, > and !=. Each
 * invalid_case gives a text that must yield no version. Two single tests pin equality across
 * leading v's and the fields read from one full version. A case's name labels the generated test
 * and is what PrintTo shows.
 */
#include <gtest/gtest.h>

#include "updates/semver.h"

namespace kelu::updates {
namespace {

struct order_case {
    const char* name;
    const char* lower;
    const char* higher;
};

// gtest finds this overload by argument lookup in the same namespace, so a failing case prints its
// name instead of the struct's raw bytes.
void PrintTo(const order_case& c, std::ostream* os) {
    *os << c.name;
}

class semver_order : public ::testing::TestWithParam<order_case> {};

// Checking <, > and != together catches a comparison that ranks one way with one operator but
// disagrees with another, or calls the two equal.
TEST_P(semver_order, lower_ranks_below_higher) {
    auto lower = parse_semver(GetParam().lower);
    auto higher = parse_semver(GetParam().higher);
    // ASSERT rather than EXPECT, so a text that fails to parse ends the test before the
    // dereferences below.
    ASSERT_TRUE(lower) << GetParam().lower;
    ASSERT_TRUE(higher) << GetParam().higher;
    EXPECT_LT(*lower, *higher);
    EXPECT_GT(*higher, *lower);
    EXPECT_NE(*lower, *higher);
}

// The long_numeric_identifiers pair lies past the 64-bit range yet must still rank, while the
// overflow case in the invalid table refuses a core number that size. Build parts take part in
// ordering here: in build_leading_zeros_tie_break_on_text, 001 and 01 tie as numbers, so the text
// decides, and '0' sorts before '1'.
INSTANTIATE_TEST_SUITE_P(
    table, semver_order,
    ::testing::Values(order_case{"major", "1.9.9", "2.0.0"}, order_case{"minor", "2.0.9", "2.1.0"},
                      order_case{"patch", "0.1.0", "0.1.1"},
                      order_case{"numbers_not_text", "9.0.0", "10.0.0"},
                      order_case{"pre_release_below_release", "1.0.0-rc.1", "1.0.0"},
                      order_case{"shorter_pre_release_lower", "1.0.0-alpha", "1.0.0-alpha.1"},
                      order_case{"numeric_below_alphanumeric", "1.0.0-alpha.1", "1.0.0-alpha.beta"},
                      order_case{"alphanumeric_as_ascii", "1.0.0-alpha.beta", "1.0.0-beta"},
                      order_case{"numeric_identifiers_as_numbers", "1.0.0-beta.2", "1.0.0-beta.11"},
                      order_case{"long_numeric_identifiers", "1.0.0-99999999999999999999",
                                 "1.0.0-100000000000000000000"},
                      order_case{"uppercase_before_lowercase", "1.0.0-Beta", "1.0.0-alpha"},
                      order_case{"pre_release_decides_before_build", "1.0.0-alpha+zzz",
                                 "1.0.0-beta+aaa"},
                      order_case{"no_build_below_build", "1.0.0", "1.0.0+build"},
                      order_case{"build_numbers_as_numbers", "1.0.0+build.2", "1.0.0+build.10"},
                      order_case{"build_numeric_below_alphanumeric", "1.0.0+1", "1.0.0+a"},
                      order_case{"build_leading_zeros_tie_break_on_text", "1.0.0+001", "1.0.0+01"},
                      order_case{"leading_v_ignored", "v0.1.0", "0.1.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Any run of lowercase v's is dropped before parsing, whereas capital_v in the invalid table is
// refused.
TEST(semver_equal, leading_vs_and_identical_text_are_equal) {
    for (const char* text : {"1.2.3", "v1.2.3", "vvv1.2.3"}) {
        EXPECT_EQ(parse_semver(text), parse_semver("1.2.3")) << text;
    }
    EXPECT_EQ(parse_semver("1.2.3-rc.1+b.7"), parse_semver("v1.2.3-rc.1+b.7"));
}

// The build keeps the leading zeros of "007", though the invalid table refuses leading zeros in
// core and pre-release numbers; the hyphen in "x-y" stays inside one identifier.
TEST(semver_parse, reads_every_part) {
    auto v = parse_semver("v12.34.56-rc.1.x-y+build.007");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 12u);
    EXPECT_EQ(v->minor, 34u);
    EXPECT_EQ(v->patch, 56u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
}

struct invalid_case {
    const char* name;
    const char* text;
};

void PrintTo(const invalid_case& c, std::ostream* os) {
    *os << c.name;
}

class semver_invalid : public ::testing::TestWithParam<invalid_case> {};

TEST_P(semver_invalid, gives_no_version) {
    EXPECT_FALSE(parse_semver(GetParam().text)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    table, semver_invalid,
    ::testing::Values(
        invalid_case{"empty", ""}, invalid_case{"only_v", "v"}, invalid_case{"two_parts", "1.0"},
        invalid_case{"four_parts", "1.0.0.0"}, invalid_case{"leading_zero", "01.0.0"},
        invalid_case{"letter", "1.x.0"}, invalid_case{"empty_pre_release", "1.0.0-"},
        invalid_case{"pre_release_leading_zero", "1.0.0-01"},
        invalid_case{"empty_identifier", "1.0.0-a..b"}, invalid_case{"empty_build", "1.0.0+"},
        invalid_case{"underscore", "1.0.0-al_pha"}, invalid_case{"space_after", "1.0.0 "},
        invalid_case{"space_before", " 1.0.0"}, invalid_case{"capital_v", "V1.0.0"},
        invalid_case{"overflow", "99999999999999999999.0.0"}, invalid_case{"sign", "+1.0.0"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
