// The web-platform-tests URL suite (tests/data/url/urltestdata.json) as one table: every success
// case must give the expected serialization and components, and every failure case must fail.
// Then its inputs, against each of the fuzzer's bases, must keep the fuzzer's properties (among
// them: a serialization parses back to itself).
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"
#include "url_properties.h"

namespace {

using kelu::url::parse;
using kelu::url::url;

// Cases this parser is known not to pass, keyed by input, with the reason. A listed case that
// starts passing fails the test, so the list cannot go stale.
const std::map<std::string, std::string> known_differences = {};

std::string search_or_hash(char mark, std::optional<std::string_view> part) {
    if (!part || part->empty()) {
        return "";
    }
    return mark + std::string(*part);
}

// The URL's components as the WPT file names them (the URL API's getters).
std::map<std::string, std::string> wpt_fields(const url& u) {
    const std::string port = u.port() ? std::to_string(*u.port()) : "";
    return {
        {"href", std::string(u.href())},
        {"protocol", std::string(u.scheme()) + ":"},
        {"username", std::string(u.username())},
        {"password", std::string(u.password())},
        {"hostname", u.host()},
        {"host", u.host() + (port.empty() ? "" : ":" + port)},
        {"port", port},
        {"pathname", u.path()},
        {"search", search_or_hash('?', u.query())},
        {"hash", search_or_hash('#', u.fragment())},
        {"origin", u.origin().serialize()},
        {"searchParams", kelu::url::serialize_form_urlencoded(
                             kelu::url::parse_form_urlencoded(u.query().value_or("")))},
    };
}

// Runs one case; returns the reasons it does not match (empty when it passes).
std::vector<std::string> check_case(const nlohmann::json& c) {
    std::vector<std::string> problems;
    const std::string input = c.at("input").get<std::string>();
    // As in the URL API, a base that does not parse makes the case fail.
    std::optional<url> result;
    std::string failure;
    const auto take = [&](const auto& parsed) {
        if (parsed) {
            result = *parsed;
        } else {
            failure = kelu::url::describe(parsed.error());
        }
    };
    if (c.at("base").is_null()) {
        take(parse(input));
    } else if (const auto base = parse(c.at("base").get<std::string>())) {
        take(parse(input, *base));
    } else {
        failure = "the base does not parse";
    }
    if (c.contains("failure")) {
        if (result) {
            problems.push_back("expected failure, got " + std::string(result->href()));
        }
        return problems;
    }
    if (!result) {
        problems.push_back("expected success, got \"" + failure + "\"");
        return problems;
    }
    for (const auto& [field, value] : wpt_fields(*result)) {
        if (c.contains(field) && c.at(field).get<std::string>() != value) {
            problems.push_back(field + ": expected \"" + c.at(field).get<std::string>() +
                               "\", got \"" + value + "\"");
        }
    }
    return problems;
}

TEST(wpt_url, every_case_matches_the_standard) {
    std::ifstream file(KELU_TEST_DATA_DIR "/url/urltestdata.json");
    ASSERT_TRUE(file) << "cannot open urltestdata.json";
    const nlohmann::json cases = nlohmann::json::parse(file);

    std::size_t run = 0;
    std::size_t passed = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const nlohmann::json& c = cases[i];
        if (!c.is_object()) {
            continue; // a comment line
        }
        ++run;
        const std::string input = c.at("input").get<std::string>();
        const std::vector<std::string> problems = check_case(c);
        const auto known = known_differences.find(input);
        if (known != known_differences.end()) {
            EXPECT_FALSE(problems.empty()) << "entry " << i << " (" << nlohmann::json(input).dump()
                                           << ") now passes; remove it from known_differences";
            continue;
        }
        if (problems.empty()) {
            ++passed;
            continue;
        }
        std::string message;
        for (const std::string& problem : problems) {
            message += "\n  " + problem;
        }
        ADD_FAILURE() << "entry " << i << ": input " << nlohmann::json(input).dump() << " base "
                      << c.at("base").dump() << message;
    }
    ASSERT_GT(run, 0u);
    std::cout << "WPT URL cases passed: " << passed << " of " << run << " ("
              << known_differences.size() << " known differences)\n";
}

TEST(wpt_url, inputs_keep_the_fuzzer_properties_against_every_base) {
    std::ifstream file(KELU_TEST_DATA_DIR "/url/urltestdata.json");
    ASSERT_TRUE(file) << "cannot open urltestdata.json";
    for (const nlohmann::json& c : nlohmann::json::parse(file)) {
        if (!c.is_object()) {
            continue;
        }
        const std::string input = c.at("input").get<std::string>();
        for (std::size_t base = 0; base < kelu::url::testing::property_bases.size(); ++base) {
            EXPECT_EQ(kelu::url::testing::broken_property(std::string(1, char(base)) + input),
                      std::nullopt)
                << nlohmann::json(input).dump() << " against base " << base;
        }
    }
}

} // namespace
