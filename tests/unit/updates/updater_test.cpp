/*
 * Checks the updater's creation rules, its User-Agent text, the default transfer limits, and the
 * refusal of a non-https package address before any download starts. Each test fills a settings
 * value and passes it to create_updater. The creation table expects success for an https endpoint,
 * with the scheme in any letter case, and a three-part running version. It expects failure with no
 * endpoint, with any endpoint that is not https or has no scheme, and with a version such as 0.1.
 */
#include <gtest/gtest.h>

#include "updates/updater.h"

namespace kelu::updates {
namespace {

// One row: the test's name, the endpoints to configure, the running version, and whether
// create_updater should return an updater.
struct creation_case {
    const char* name;
    std::vector<std::string> endpoints;
    const char* current_version;
    bool created;
};

void PrintTo(const creation_case& c, std::ostream* os) {
    *os << c.name;
}

class updater_creation : public ::testing::TestWithParam<creation_case> {};

TEST_P(updater_creation, needs_https_endpoints_and_a_running_semantic_version) {
    settings s;
    s.endpoints = GetParam().endpoints;
    s.current_version = GetParam().current_version;
    EXPECT_EQ(create_updater(s).has_value(), GetParam().created);
}

INSTANTIATE_TEST_SUITE_P(
    table, updater_creation,
    ::testing::Values(
        creation_case{
            "one_https_endpoint", {"https://storage.kelu.example/latest.json"}, "0.1.0", true},
        creation_case{
            "https_upper_case_scheme", {"HTTPS://storage.kelu.example/latest.json"}, "0.1.0", true},
        creation_case{"no_endpoint", {}, "0.1.0", false},
        creation_case{"plain_http", {"http://storage.kelu.example/latest.json"}, "0.1.0", false},
        creation_case{"one_of_two_plain_http",
                      {"https://a.example/latest.json", "http://b.example/latest.json"},
                      "0.1.0",
                      false},
        creation_case{"other_scheme", {"ftp://storage.kelu.example/latest.json"}, "0.1.0", false},
        creation_case{"not_a_url", {"storage.kelu.example/latest.json"}, "0.1.0", false},
        creation_case{
            "running_version_unreadable", {"https://a.example/latest.json"}, "0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The agent must read as name/version, with a non-empty version after the first slash.
TEST(updater_user_agent, names_the_updater_and_its_version) {
    auto agent = updater_user_agent();
    auto slash = agent.find('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_EQ(agent.substr(0, slash), "kelu-desktop-updater");
    EXPECT_FALSE(agent.substr(slash + 1).empty());
}

// Only these end a request to a stalled server: a zero turns its limit off (the check would hang),
// and a test's short values would cut slow lines.
TEST(updater_settings, limit_stalled_requests_with_the_product_values) {
    const transfer_limits& limits = settings{}.limits;
    EXPECT_EQ(limits.connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(limits.stall_window, std::chrono::seconds(60));
}

TEST(updater_download, refuses_a_package_url_that_is_not_https) {
    settings s;
    s.endpoints = {"https://a.example/latest.json"};
    s.current_version = "0.1.0";
    // The bundle path does not exist, so an install attempt would fail anyway; the expected
    // message shows that the URL scheme is refused before anything else is tried.
    s.bundle = "/nonexistent-bundle";
    auto u = create_updater(s);
    ASSERT_TRUE(u);
    update offered{.version = "0.2.0",
                   .current_version = "0.1.0",
                   .notes = {},
                   .pub_date = {},
                   .download_url = "http://a.example/kelu.tar.gz",
                   .signature = "x"};
    bool downloaded = false;
    // The progress callback records whether any bytes were reported, and it must never run because
    // the URL is refused before a request is made.
    auto result = u->download_and_install(
        offered, [&](std::size_t, std::optional<std::uint64_t>) { downloaded = true; }, [] {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("not an https URL"), std::string::npos) << result.error();
    EXPECT_FALSE(downloaded);
}

} // namespace
} // namespace kelu::updates
