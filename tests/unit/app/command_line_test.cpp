/*
 * Checks how read_command_line sorts arguments into either a start with URIs or an answer to print
 * before exiting. The read helper sets the program name and version, uris_of maps the positions a
 * start carries back to the argument texts, and answer_of unwraps an answer. Each helper records a
 * test failure when the other alternative comes back, then returns an empty result so the test's
 * remaining checks still run.
 */
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace kelu::app {
namespace {

// Sets the called name "kelu" and version "1.2.3" that the usage, version and error texts expected
// below are built from.
command_line read(std::vector<std::string_view> args) {
    return read_command_line("kelu", args, "1.2.3");
}

// The arguments handed on as URIs, by their text.
std::vector<std::string_view> uris_of(const std::vector<std::string_view>& args) {
    command_line read_back = read(args);
    // start_with_uris holds positions into args rather than texts, so each is looked up with at(),
    // which throws if a position falls outside the list.
    const auto* start = std::get_if<start_with_uris>(&read_back);
    EXPECT_TRUE(start) << "the command line should start KELU";
    std::vector<std::string_view> uris;
    // When the result is not a start, the loop walks an empty list, so the caller gets no URIs
    // once the failure is recorded.
    for (std::size_t at : start ? start->uris : std::vector<std::size_t>{}) {
        uris.push_back(args.at(at));
    }
    return uris;
}

answer_and_exit answer_of(std::vector<std::string_view> args) {
    command_line read_back = read(std::move(args));
    const auto* answer = std::get_if<answer_and_exit>(&read_back);
    EXPECT_TRUE(answer) << "the command line should be answered without starting KELU";
    // A default answer_and_exit lets the caller's checks go on and fail on its fields instead of
    // reading through a null pointer.
    return answer ? *answer : answer_and_exit{};
}

TEST(command_line, hands_on_every_argument_as_a_uri) {
    EXPECT_TRUE(uris_of({}).empty());
    // Nothing is checked for being a URI: free text such as "not a uri" is handed on as it stands,
    // and no arguments give no URIs.
    EXPECT_EQ(uris_of({"kelu://open?path=/chat/42", "kelu:x", "not a uri"}),
              (std::vector<std::string_view>{"kelu://open?path=/chat/42", "kelu:x", "not a uri"}));
}

TEST(command_line, double_dash_ends_the_options) {
    // After "--", an argument starting with a dash is neither acted on nor handed on: "--help"
    // prints no help and "-x" is no error, yet neither shows among the URIs, and a second "--" is
    // dropped too.
    EXPECT_EQ(uris_of({"--", "kelu://open", "--help"}),
              (std::vector<std::string_view>{"kelu://open"}));
    EXPECT_EQ(uris_of({"kelu://a", "--", "--", "-x", "kelu://b"}),
              (std::vector<std::string_view>{"kelu://a", "kelu://b"}));
}

TEST(command_line, help_goes_to_standard_output_with_status_zero) {
    for (std::string_view option : {"--help", "-h"}) {
        // Help is answered even with a URI before it and an unknown option after it, because only
        // the first option is acted on.
        answer_and_exit answer = answer_of({"kelu://open", option, "--bogus"});
        EXPECT_EQ(answer.status, 0);
        EXPECT_FALSE(answer.to_standard_error);
        EXPECT_TRUE(answer.text.starts_with("Usage: kelu [URI...]\n")) << answer.text;
        EXPECT_NE(answer.text.find("--version"), std::string::npos);
        EXPECT_NE(answer.text.find("kelu://open?path="), std::string::npos);
    }
}

TEST(command_line, help_names_the_program_as_it_was_called) {
    const std::vector<std::string_view> args{"--help"};
    // Calls read_command_line directly, since read always passes "kelu"; std::get throws if the
    // result is not an answer.
    command_line read_back = read_command_line("kelu-dev", args, "1.2.3");
    EXPECT_TRUE(std::get<answer_and_exit>(read_back).text.starts_with("Usage: kelu-dev "));
}

TEST(command_line, version_is_the_product_and_its_version) {
    answer_and_exit answer = answer_of({"--version"});
    EXPECT_EQ(answer.text, "KELU 1.2.3\n");
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.to_standard_error);
}

TEST(command_line, an_unknown_option_is_a_usage_error) {
    // Among them the toolkit's own options, which KELU does not offer, and near misses.
    for (std::string_view option : {"--bogus", "-x", "-", "--display=:1", "--gapplication-service",
                                    "--help-all", "--version=2", "--HELP", "-help"}) {
        // The trailing "--help" is never reached, because the unknown option comes first; "-"
        // alone, "--version=2", a differently cased "--HELP" and the toolkit's options are all
        // refused the same way.
        answer_and_exit answer = answer_of({"kelu://open", option, "--help"});
        EXPECT_EQ(answer.status, usage_status) << option;
        EXPECT_TRUE(answer.to_standard_error) << option;
        EXPECT_EQ(answer.text, "kelu: unknown option '" + std::string(option) +
                                   "'\nTry 'kelu --help' for more information.\n");
    }
}

TEST(command_line, the_first_option_decides) {
    // Whichever option comes first is answered: version wins over a later help, and an unknown
    // option wins over a later valid version.
    EXPECT_EQ(answer_of({"--version", "--help"}).text, "KELU 1.2.3\n");
    EXPECT_EQ(answer_of({"--bogus", "--version"}).status, usage_status);
}

} // namespace
} // namespace kelu::app
