/*
 * Tests the checks made before a web page's command runs. grant() builds one permission_set for
 * the service origin and the launch page; admits checks a window label, page URL and command name
 * against it, and admits_call also requires that the page the window shows now shares the calling
 * page's origin. decode_arguments turns a command's JSON text into its typed arguments or into a
 * refusal text naming the key at fault.
 */
#include <gtest/gtest.h>

#include "app/commands.h"

namespace kelu::app {
namespace {

// Built once and shared by every test; the test that adds a deny permission works on a copy. The
// dereference assumes from_origin accepts this origin.
const permission_set& grant() {
    static const permission_set value = make_permission_set(
        *web::site::from_origin("https://kelu.example"), "kelu-app://app/index.html");
    return value;
}

// A page on the service origin, used wherever a test varies something other than the URL.
constexpr const char* site_page = "https://kelu.example/workspace";

TEST(permission_set, admits_the_main_window_and_popups_only) {
    struct row {
        const char* label;
        bool admitted;
    };
    // Label matching is exact and case-sensitive for "main", and by prefix for "popup-": any text
    // after the dash, even none or "0-extra", is admitted, while anything before "popup" is not.
    for (const row& r : {row{"main", true}, row{"popup-3", true}, row{"popup-", true},
                         row{"popup-0-extra", true}, row{"other", false}, row{"Main", false},
                         row{"main2", false}, row{"", false}, row{"xpopup-1", false}}) {
        EXPECT_EQ(admits(grant(), r.label, site_page, "notify"), r.admitted) << r.label;
    }
}

struct page_case {
    const char* name;
    const char* url;
    bool admitted;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const page_case& row, std::ostream* out) {
    *out << row.name;
}

// Each page_case row becomes one case; PrintTo and the name generator at the end keep test
// listings to the row's name.
class page_test : public ::testing::TestWithParam<page_case> {};

TEST_P(page_test, admits_local_and_https_site_pages_only) {
    // set_badge and the main window are both admitted, so the URL alone decides the result.
    EXPECT_EQ(admits(grant(), "main", GetParam().url, "set_badge"), GetParam().admitted)
        << GetParam().url;
}

// On the asset scheme only the exact launch page on host app is admitted, a fragment allowed but
// not a query. On https the service host and its www form pass on the default port in any letter
// case, while http, other ports, other subdomains, hosts that merely contain the name, userinfo
// before another host, blob, data, about, file and the empty text are refused.
INSTANTIATE_TEST_SUITE_P(
    table, page_test,
    ::testing::Values(page_case{"launch_page", "kelu-app://app/index.html", true},
                      page_case{"other_asset_page", "kelu-app://app/icon.png", false},
                      page_case{"made_up_asset_page_with_markup",
                                "kelu-app://app/%3Cscript%3Ex()%3C/script%3E", false},
                      page_case{"asset_scheme_without_host", "kelu-app:%3Cb%3Ex", false},
                      page_case{"launch_page_on_other_host", "kelu-app://evil/index.html", false},
                      page_case{"launch_page_with_query", "kelu-app://app/index.html?x", false},
                      page_case{"launch_page_at_a_fragment", "kelu-app://app/index.html#offline",
                                true},
                      page_case{"service", "https://kelu.example/chat?x=1#y", true},
                      page_case{"service_root_no_slash", "https://kelu.example", true},
                      page_case{"service_explicit_443", "https://kelu.example:443/x", true},
                      page_case{"service_upper_case", "https://KELU.example/x", true},
                      page_case{"service_over_http", "http://kelu.example/x", false},
                      page_case{"service_other_port", "https://kelu.example:8443/x", false},
                      page_case{"www_https", "https://www.kelu.example/x", true},
                      page_case{"www_http", "http://www.kelu.example/x", false},
                      page_case{"www_other_port", "https://www.kelu.example:8443/x", false},
                      page_case{"other_subdomain", "https://chat.kelu.example/", false},
                      page_case{"prefix_look_alike", "https://kelu.example.evil.test/", false},
                      page_case{"suffix_look_alike", "https://evilkelu.example/", false},
                      page_case{"userinfo_trick", "https://kelu.example@evil.test/", false},
                      page_case{"blob_of_service", "blob:https://kelu.example/1", false},
                      page_case{"data", "data:text/html,<p>hi</p>", false},
                      page_case{"about_blank", "about:blank", false},
                      page_case{"file", "file:///tmp/page.html", false},
                      page_case{"not_a_url", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every command_table entry must pass for a popup window; names are compared exactly, so changed
// case, a trailing space, dashes for underscores, permission names, unknown and empty names all
// fail.
TEST(permission_set, admits_the_seven_commands_only) {
    for (const command_info& info : command_table) {
        EXPECT_TRUE(admits(grant(), "popup-1", site_page, info.name)) << info.name;
    }
    for (const char* name : {"unknown", "Notify", "notify ", "set-badge", "plugin:opener|open_url",
                             "allow-notify", ""}) {
        EXPECT_FALSE(admits(grant(), "main", site_page, name)) << name;
    }
}

TEST(permission_set, declares_allow_and_deny_names_and_grants_the_allowing_ones) {
    // As these examples show, a command's permission names are allow- or deny- followed by its
    // name with underscores turned into dashes.
    EXPECT_EQ(find_command("set_badge")->allow, "allow-set-badge");
    EXPECT_EQ(find_command("set_badge")->deny, "deny-set-badge");
    EXPECT_EQ(find_command("request_notification_permission")->allow,
              "allow-request-notification-permission");
    // grant() carries seven permissions; appending a deny for notify refuses that command even
    // though its allow is still in the set, while set_badge keeps passing.
    EXPECT_EQ(grant().permissions.size(), 7u);
    permission_set denying = grant();
    denying.permissions.emplace_back("deny-notify");
    EXPECT_FALSE(admits(denying, "main", site_page, "notify"));
    EXPECT_TRUE(admits(denying, "main", site_page, "set_badge"));
}

struct call_case {
    const char* name;
    const char* calling;
    const char* shown;
    bool admitted;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const call_case& row, std::ostream* out) {
    *out << row.name;
}

class call_test : public ::testing::TestWithParam<call_case> {};

// The main window and notify are both admitted by grant(), so only the calling and shown URLs
// decide.
TEST_P(call_test, admits_a_call_only_while_its_window_shows_a_page_of_the_same_origin) {
    EXPECT_EQ(admits_call(grant(), "main", GetParam().calling, GetParam().shown, "notify"),
              GetParam().admitted);
}

// Origins are compared between the calling page and the page shown now: a history push within one
// origin keeps the call admitted, while the bare host against its www form, the launch page
// against the site, a change in either direction, or nothing shown yet refuses it.
INSTANTIATE_TEST_SUITE_P(
    table, call_test,
    ::testing::Values(
        call_case{"same_page", site_page, site_page, true},
        call_case{"same_origin_after_history_push", site_page, "https://kelu.example/chat/42",
                  true},
        call_case{"launch_page", "kelu-app://app/index.html", "kelu-app://app/index.html", true},
        call_case{"service_then_www", site_page, "https://www.kelu.example/x", false},
        call_case{"launch_page_then_site", "kelu-app://app/index.html", site_page, false},
        call_case{"foreign_page_now_showing_the_site", "https://evil.test/", site_page, false},
        call_case{"site_page_now_showing_a_foreign_one", site_page, "https://evil.test/", false},
        call_case{"nothing_shown_yet", site_page, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(permission_set, refusal_texts_name_the_command) {
    // The texts are compared whole, so any change to their wording fails this test.
    EXPECT_EQ(not_allowed_text("notify"), "Command notify not allowed by ACL");
    EXPECT_EQ(not_found_text("frobnicate"), "Command frobnicate not found");
}

TEST(decode_arguments, reads_notify_with_a_missing_or_null_link_as_no_link) {
    // A key beyond the known ones, like extra, is ignored rather than refused.
    auto full = decode_arguments(
        command::notify, R"({"id":"a","title":"T","body":"B","url":"https://x.test/","extra":1})");
    ASSERT_TRUE(full) << full.error();
    auto& n = std::get<notify_arguments>(*full);
    EXPECT_EQ(n.id, "a");
    EXPECT_EQ(n.title, "T");
    EXPECT_EQ(n.body, "B");
    EXPECT_EQ(n.url, "https://x.test/");
    // An absent url and a JSON null url both give an empty optional, and an empty body is still a
    // valid string.
    for (const char* text : {R"({"id":"a","title":"T","body":""})",
                             R"({"id":"a","title":"T","body":"","url":null})"}) {
        auto decoded = decode_arguments(command::notify, text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_FALSE(std::get<notify_arguments>(*decoded).url.has_value()) << text;
    }
}

TEST(decode_arguments, refuses_the_first_missing_or_mistyped_key_with_its_text) {
    struct row {
        command id;
        const char* json;
        const char* error;
    };
    // Each text names the key in backticks, the command, then the reason. id is checked before
    // title, and an array is read as lacking id; 1e2 is reported as floating point 100.0 though
    // its value is whole, and 9223372036854775808 is one past the largest i64, so it is an invalid
    // value rather than an invalid type.
    const row rows[] = {
        {command::notify, R"({"title":"T","body":"B"})",
         "invalid args `id` for command `notify`: command notify missing required key id"},
        {command::notify, R"({"id":"a","body":"B"})",
         "invalid args `title` for command `notify`: command notify missing required key title"},
        {command::notify, R"({"id":7,"title":"T","body":"B"})",
         "invalid args `id` for command `notify`: invalid type: integer `7`, expected a string"},
        {command::notify, R"({"id":"a","title":"T","body":"B","url":5})",
         "invalid args `url` for command `notify`: invalid type: integer `5`, expected a string"},
        {command::notify, R"([1,2])",
         "invalid args `id` for command `notify`: command notify missing required key id"},
        {command::set_badge, R"({})",
         "invalid args `count` for command `set_badge`: command set_badge missing required key "
         "count"},
        {command::set_badge, R"({"count":3.5})",
         "invalid args `count` for command `set_badge`: invalid type: floating point `3.5`, "
         "expected i64"},
        {command::set_badge, R"({"count":"3"})",
         "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected i64"},
        {command::set_badge, R"({"count":1e2})",
         "invalid args `count` for command `set_badge`: invalid type: floating point `100.0`, "
         "expected i64"},
        {command::set_badge, R"({"count":9223372036854775808})",
         "invalid args `count` for command `set_badge`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {command::set_badge, R"({"count":null})",
         "invalid args `count` for command `set_badge`: invalid type: null, expected i64"},
        {command::open_external_url, R"({"url":null})",
         "invalid args `url` for command `open_external_url`: invalid type: null, expected a "
         "string"},
        {command::remove_notification, R"({"id":["a"]})",
         "invalid args `id` for command `remove_notification`: invalid type: sequence, expected a "
         "string"},
    };
    // Only the first failure is reported, so each row leaves exactly one reason to refuse it.
    for (const row& r : rows) {
        auto decoded = decode_arguments(r.id, r.json);
        ASSERT_FALSE(decoded) << r.json;
        EXPECT_EQ(decoded.error(), r.error) << r.json;
    }
}

TEST(decode_arguments, refuses_ids_the_application_keeps_for_its_own_banners) {
    struct row {
        const char* json;
        const char* error;
    };
    for (const row& r : {
             // kelu-update-ready and any id starting with "download:", even with nothing after it,
             // are refused for notify; that is the form the download glue uses for its banner ids.
             // kelu-update-check passes, and remove_notification still takes a "download:" id.
             row{R"({"id":"kelu-update-ready","title":"T","body":""})",
                 "invalid args `id` for command `notify`: the id \"kelu-update-ready\" is reserved "
                 "for KELU's own notifications"},
             row{R"({"id":"download:/etc/passwd","title":"T","body":""})",
                 "invalid args `id` for command `notify`: the id \"download:/etc/passwd\" is "
                 "reserved for KELU's own notifications"},
             row{R"({"id":"download:","title":"T","body":""})",
                 "invalid args `id` for command `notify`: the id \"download:\" is reserved for "
                 "KELU's own notifications"},
         }) {
        auto decoded = decode_arguments(command::notify, r.json);
        ASSERT_FALSE(decoded) << r.json;
        EXPECT_EQ(decoded.error(), r.error);
    }
    EXPECT_TRUE(decode_arguments(command::notify, R"({"id":"kelu-update-check","title":"T",)"
                                                  R"("body":""})"));
    EXPECT_TRUE(decode_arguments(command::remove_notification, R"({"id":"download:/x"})"));
}

TEST(decode_arguments, reads_lone_surrogates_as_replacement_characters) {
    struct row {
        const char* title_json; // the title as the engine writes it into the JSON text
        const char* title;      // what the command receives
    };
    for (const row& r : {
             // An unpaired surrogate, high or low, becomes the UTF-8 replacement character; a
             // valid pair in either letter case becomes one four-byte UTF-8 character; in the
             // third row the first high half is replaced and the next two pair up. An escaped
             // backslash keeps the text literal.
             row{R"("cut \ud83d")", "cut \xEF\xBF\xBD"},
             row{R"("\udc00 low first")", "\xEF\xBF\xBD low first"},
             row{R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
             row{R"("pair \ud83d\ude00 kept")", "pair \xF0\x9F\x98\x80 kept"},
             row{R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
             row{R"("escaped \\ud83d stays text")", "escaped \\ud83d stays text"},
             row{R"("quote \" then \ud800")", "quote \" then \xEF\xBF\xBD"},
             row{R"("short \ud83")", nullptr}, // not an escape JSON allows: refused as before
         }) {
        // The id is a lone high surrogate too, so every admitted row also checks that it becomes
        // one replacement character.
        std::string json =
            std::string(R"({"id":"\ud83d","title":)") + r.title_json + R"(,"body":"b"})";
        auto decoded = decode_arguments(command::notify, json);
        // A null expected title marks a row that must be refused, here the escape with only three
        // hex digits.
        if (r.title == nullptr) {
            EXPECT_FALSE(decoded) << json;
            continue;
        }
        ASSERT_TRUE(decoded) << json << ": " << decoded.error();
        auto& n = std::get<notify_arguments>(*decoded);
        EXPECT_EQ(n.id, "\xEF\xBF\xBD") << json;
        EXPECT_EQ(n.title, r.title) << json;
    }
}

TEST(decode_arguments, takes_any_signed_64_bit_count) {
    // The whole signed 64-bit range is accepted, negatives and both ends included; one past the
    // top is refused in the table above.
    for (auto [json, expected] : {std::pair{R"({"count":-1})", std::int64_t{-1}},
                                  std::pair{R"({"count":0})", std::int64_t{0}},
                                  std::pair{R"({"count":9223372036854775807})", INT64_MAX},
                                  std::pair{R"({"count":-9223372036854775808})", INT64_MIN}}) {
        auto decoded = decode_arguments(command::set_badge, json);
        ASSERT_TRUE(decoded) << json;
        EXPECT_EQ(std::get<set_badge_arguments>(*decoded).count, expected) << json;
    }
}

TEST(decode_arguments, commands_without_arguments_ignore_what_they_get) {
    // Their argument text is not read, so an empty object, extra keys or null all decode.
    EXPECT_TRUE(decode_arguments(command::notification_permission, "{}"));
    EXPECT_TRUE(decode_arguments(command::open_notification_settings, R"({"x":1})"));
    EXPECT_TRUE(decode_arguments(command::request_notification_permission, "null"));
}

} // namespace
} // namespace kelu::app
