#include <gtest/gtest.h>

#include "web/site.h"

namespace kelu::web {
namespace {

// Builds the shared site on first call as a function-local static. Dereferencing from_origin's
// result assumes this origin is accepted, and the last test checks its www host and origin text.
const site& kelu() {
    static const site value = *site::from_origin("https://kelu.example");
    return value;
}

// Records a non-fatal failure naming the input when url::parse rejects it, then returns the parsed
// value; callers pass only inputs meant to parse.
url::url parsed(std::string_view text) {
    auto result = url::parse(text);
    EXPECT_TRUE(result) << text;
    return *result;
}

// One row of the site table: a name for test listings, the URL text, and whether is_site should
// accept it against kelu().
struct site_case {
    const char* name;
    const char* url;
    bool expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const site_case& row, std::ostream* out) {
    *out << row.name;
}

class site_test : public ::testing::TestWithParam<site_case> {};

// The URL is streamed on failure as well, so the row can be identified from the message alone.
TEST_P(site_test, decides_whether_a_url_is_the_site) {
    EXPECT_EQ(is_site(parsed(GetParam().url), kelu()), GetParam().expected) << GetParam().url;
}

// The service origin is accepted in equivalent spellings: default port, upper case, fullwidth
// letters, and userinfo before the host. Near misses are rejected: another port or scheme, a
// trailing dot, the host as userinfo, prefix or suffix, a percent-encoded dot, or a subdomain. The
// www host is accepted for any scheme and port, but not as a prefix of another host. Blob URLs are
// judged by their inner origin, while about, data and mailto are rejected even when their text
// contains the host.
INSTANTIATE_TEST_SUITE_P(
    table, site_test,
    ::testing::Values(
        site_case{"service_origin", "https://kelu.example/chat", true},
        site_case{"explicit_443", "https://kelu.example:443/x", true},
        site_case{"upper_case_host", "HTTPS://KELU.EXAMPLE/", true},
        site_case{"fullwidth_host_maps_to_service",
                  "https://\xEF\xBD\x8B\xEF\xBD\x85\xEF\xBD\x8C\xEF\xBD\x95.example/", true},
        site_case{"credentials_before_service_host", "https://evil.test@kelu.example/", true},
        site_case{"other_port", "https://kelu.example:8443/", false},
        site_case{"plain_http", "http://kelu.example/", false},
        site_case{"trailing_dot_is_another_host", "https://kelu.example./", false},
        site_case{"service_host_as_userinfo", "https://kelu.example@evil.test/", false},
        site_case{"service_host_as_prefix", "https://kelu.example.evil.test/", false},
        site_case{"service_host_as_suffix", "https://evilkelu.example/", false},
        site_case{"encoded_dot_in_host", "https://kelu.example%2eevil.test/", false},
        site_case{"other_subdomain", "https://chat.kelu.example/", false},
        site_case{"www_https", "https://www.kelu.example/", true},
        site_case{"www_http_other_port", "http://www.kelu.example:8080/", true},
        site_case{"www_other_scheme", "ftp://www.kelu.example/", true},
        site_case{"www_look_alike", "https://www.kelu.example.evil.test/", false},
        site_case{"blob_of_service", "blob:https://kelu.example/0b1c", true},
        site_case{"blob_of_other_site", "blob:https://evil.test/0b1c", false},
        site_case{"blob_of_http_service", "blob:http://kelu.example/0b1c", false},
        site_case{"about_blank", "about:blank", false},
        site_case{"data", "data:text/html,<p>kelu.example</p>", false},
        site_case{"mailto", "mailto:someone@kelu.example", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Narrower than is_site: only https on the default port, on the service host or the www host.
// Plain http, another port on www, a subdomain, a blob of the service and a look-alike host all
// fail, although is_site accepts www over http and the service blob.
TEST(trusted_site_page, admits_https_pages_of_the_service_and_www_host_only) {
    EXPECT_TRUE(is_trusted_site_page(parsed("https://kelu.example/workspace"), kelu()));
    EXPECT_TRUE(is_trusted_site_page(parsed("https://kelu.example:443/"), kelu()));
    EXPECT_TRUE(is_trusted_site_page(parsed("https://www.kelu.example/x"), kelu()));
    EXPECT_FALSE(is_trusted_site_page(parsed("http://kelu.example/"), kelu()));
    EXPECT_FALSE(is_trusted_site_page(parsed("http://www.kelu.example/"), kelu()));
    EXPECT_FALSE(is_trusted_site_page(parsed("https://www.kelu.example:8443/"), kelu()));
    EXPECT_FALSE(is_trusted_site_page(parsed("https://chat.kelu.example/"), kelu()));
    EXPECT_FALSE(is_trusted_site_page(parsed("blob:https://kelu.example/1"), kelu()));
    EXPECT_FALSE(is_trusted_site_page(parsed("https://kelu.example.evil.test/"), kelu()));
}

// by defaults to initiator::page so most rows omit it; only the rows about the application scheme
// and engine resources set initiator::application.
struct navigation_case {
    const char* name;
    const char* url;
    navigation expected;
    initiator by = initiator::page;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const navigation_case& row, std::ostream* out) {
    *out << row.name;
}

class navigation_test : public ::testing::TestWithParam<navigation_case> {};

// decide_navigation is given the application scheme "kelu-app" and the deep-link scheme "kelu"
// directly, so no site value is involved.
TEST_P(navigation_test, routes_by_scheme) {
    EXPECT_EQ(decide_navigation(parsed(GetParam().url), "kelu-app", "kelu", GetParam().by),
              GetParam().expected);
}

// Web schemes (https, http, about, data, blob) load for any host. The application scheme loads
// only when the application initiates it, and resource: is refused even then. The deep-link scheme
// matches regardless of case, file is refused, and mailto, tel, ftp and other app schemes go to
// the system.
INSTANTIATE_TEST_SUITE_P(
    table, navigation_test,
    ::testing::Values(
        navigation_case{"site_page", "https://kelu.example/x", navigation::load},
        navigation_case{"other_https_site", "https://other.test/", navigation::load},
        navigation_case{"http", "http://other.test/", navigation::load},
        navigation_case{"about", "about:blank", navigation::load},
        navigation_case{"data", "data:text/plain,hi", navigation::load},
        navigation_case{"blob", "blob:https://kelu.example/1", navigation::load},
        navigation_case{"launch_page_loaded_by_the_application", "kelu-app://app/index.html",
                        navigation::load, initiator::application},
        navigation_case{"launch_page_asked_for_by_a_page", "kelu-app://app/index.html",
                        navigation::refuse},
        navigation_case{"made_up_asset_page_asked_for_by_a_page",
                        "kelu-app:%3Cscript%3Ealert(1)%3C/script%3E", navigation::refuse},
        navigation_case{"engine_resource", "resource:///org/webkit/x.html", navigation::refuse},
        navigation_case{"engine_resource_by_the_application", "resource:///org/webkit/x.html",
                        navigation::refuse, initiator::application},
        navigation_case{"deep_link", "kelu://open?path=/x", navigation::deep_link},
        navigation_case{"upper_case_deep_link", "KELU:chat", navigation::deep_link},
        navigation_case{"file", "file:///etc/passwd", navigation::refuse},
        navigation_case{"mailto", "mailto:a@b.test", navigation::hand_to_system},
        navigation_case{"tel", "tel:+390612345", navigation::hand_to_system},
        navigation_case{"ftp", "ftp://files.test/x", navigation::hand_to_system},
        navigation_case{"other_app", "zoommtg://join", navigation::hand_to_system}),
    [](const auto& info) { return std::string(info.param.name); });

// Row for the new-window table: a name, the URL, and the outcome decide_new_window should give
// against kelu().
struct new_window_case {
    const char* name;
    const char* url;
    new_window expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const new_window_case& row, std::ostream* out) {
    *out << row.name;
}

class new_window_test : public ::testing::TestWithParam<new_window_case> {};

TEST_P(new_window_test, makes_popups_of_site_pages_only) {
    EXPECT_EQ(decide_new_window(parsed(GetParam().url), kelu()), GetParam().expected);
}

// about:blank and URLs that is_site accepts become popups, including www over http and the
// service's blob. Other sites, the service over http, look-alikes, data and mailto go to the
// system, and file is denied.
INSTANTIATE_TEST_SUITE_P(
    table, new_window_test,
    ::testing::Values(
        new_window_case{"no_url", "about:blank", new_window::popup},
        new_window_case{"site_page", "https://kelu.example/call/1", new_window::popup},
        new_window_case{"www_page", "http://www.kelu.example/", new_window::popup},
        new_window_case{"site_blob", "blob:https://kelu.example/1", new_window::popup},
        new_window_case{"other_site", "https://other.test/", new_window::hand_to_system},
        new_window_case{"service_over_http", "http://kelu.example/", new_window::hand_to_system},
        new_window_case{"look_alike", "https://kelu.example.evil.test/",
                        new_window::hand_to_system},
        new_window_case{"data", "data:text/html,x", new_window::hand_to_system},
        new_window_case{"mailto", "mailto:a@b.test", new_window::hand_to_system},
        new_window_case{"file", "file:///tmp/x", new_window::deny}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected value is either the normalized serialization or the exact error text; std::expected
// equality compares which alternative is held as well as its value.
TEST(open_external_url, opens_normalized_web_and_mail_links_and_refuses_the_rest) {
    struct row {
        const char* input;
        std::expected<std::string, std::string> expected;
    };
    // Only http, https and mailto pass, and they come back re-serialized: lower-case scheme and
    // host, a trailing slash after a bare host, and a space encoded as %20. Other schemes fail
    // with one message. Unparseable input reports the parser's own error, such as a port above
    // 65535 or an unclosed IPv6 bracket.
    const row rows[] = {
        {"mailto:someone@kelu.example", "mailto:someone@kelu.example"},
        {"HTTP://KELU.EXAMPLE", "http://kelu.example/"},
        {"https://other.test/a b", "https://other.test/a%20b"},
        {"tel:+390612345", std::unexpected("unsupported scheme")},
        {"javascript:alert(1)", std::unexpected("unsupported scheme")},
        {"file:///etc/passwd", std::unexpected("unsupported scheme")},
        {"kelu://open?path=/x", std::unexpected("unsupported scheme")},
        {"kelu.example/path", std::unexpected("relative URL without a base")},
        {"", std::unexpected("relative URL without a base")},
        {"https://", std::unexpected("empty host")},
        {"https://kelu.example:99999/", std::unexpected("invalid port number")},
        {"https://[::1/", std::unexpected("invalid IPv6 address")},
        {"https://a<b/", std::unexpected("invalid domain character")},
    };
    // Streaming the input names the failing row, since the rows have no names of their own.
    for (const row& r : rows) {
        EXPECT_EQ(decide_open_external(r.input), r.expected) << r.input;
    }
}

// Empty, relative, scheme-relative and absolute inputs are all rejected, because the path must
// start with exactly one slash.
TEST(open_path_script, accepts_single_slash_paths_only) {
    EXPECT_FALSE(open_path_script("", kelu()));
    EXPECT_FALSE(open_path_script("chat/42", kelu()));
    EXPECT_FALSE(open_path_script("//elsewhere.test/x", kelu()));
    EXPECT_FALSE(open_path_script("https://evil.test/", kelu()));
    // What the URL parser would resolve to another host, written without a second "/".
    EXPECT_FALSE(open_path_script("/\\evil.test/x", kelu()));
    // URL parsing removes tab, carriage return and newline, so these inputs collapse into a second
    // slash or backslash after the first one and must be refused.
    EXPECT_FALSE(open_path_script("/\t/evil.test/x", kelu()));
    EXPECT_FALSE(open_path_script("/\r\n\\evil.test/x", kelu()));
    EXPECT_TRUE(open_path_script("/", kelu()));
    // "/\t" reduces to just "/", so it is accepted. Backslashes and double slashes later in the
    // path are accepted because they come after the first segment.
    EXPECT_TRUE(open_path_script("/\t", kelu()));
    EXPECT_TRUE(open_path_script("/chat/a\\b//c", kelu()));
}

// The script is a function called immediately with path p and origin o. If the page is already on
// o and defines __keluDesktopOpen, it passes p to that; otherwise it assigns o+p. Both arguments
// are JSON string literals: quote, backslash and newline are escaped, while the multi-byte
// sequence and "</script>" pass through unescaped.
TEST(open_path_script, hands_the_path_and_origin_over_as_json_strings) {
    auto script = open_path_script("/chat/\"4\\2\"\n\xE2\x80\xA8</script>", kelu());
    ASSERT_TRUE(script);
    EXPECT_EQ(*script,
              "(function(p,o){if(location.origin===o&&typeof window.__keluDesktopOpen==='function')"
              "window.__keluDesktopOpen(p);else location.assign(o+p);})"
              "(\"/chat/\\\"4\\\\2\\\"\\n\xE2\x80\xA8</script>\",\"https://kelu.example\")");
}

// Returns "KELU" when the title is empty or consists only of ASCII whitespace or the multi-byte
// separators tested below; any other title comes back unchanged, surrounding spaces included.
TEST(window_title, falls_back_to_the_product_name_for_blank_titles) {
    EXPECT_EQ(window_title_for(""), "KELU");
    EXPECT_EQ(window_title_for("   "), "KELU");
    EXPECT_EQ(window_title_for("\t\n\r\v\f"), "KELU");
    EXPECT_EQ(window_title_for("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85"), "KELU");
    EXPECT_EQ(window_title_for("  Inbox (3)  "), "  Inbox (3)  ");
    EXPECT_EQ(window_title_for("\xE2\x80\x8B"), "\xE2\x80\x8B"); // zero width space is not blank
    EXPECT_EQ(window_title_for("Caff\xC3\xA8"), "Caff\xC3\xA8");
    // Ill-formed UTF-8 is never blank, even when its bits would spell a space: C0 A0 is an
    // overlong form of U+0020, and a lone continuation byte is nothing.
    EXPECT_EQ(window_title_for("\xC0\xA0"), "\xC0\xA0");
    // A lead byte with no continuation is ill-formed, so it comes back unchanged.
    EXPECT_EQ(window_title_for("\xC2"), "\xC2");
    // A three-byte overlong form is likewise ill-formed and returned unchanged.
    EXPECT_EQ(window_title_for("\xE0\x80\xA0"), "\xE0\x80\xA0");
}

// The counter is process-wide and earlier calls may have advanced it, so the test reads the
// current number from the first label and expects the next two to add 1 and 2; "popup-" is six
// characters, hence substr(6).
TEST(popup_labels, count_up_from_the_process_counter) {
    std::string first = next_popup_label();
    ASSERT_TRUE(first.starts_with("popup-"));
    unsigned long number = std::stoul(first.substr(6));
    EXPECT_EQ(next_popup_label(), "popup-" + std::to_string(number + 1));
    EXPECT_EQ(next_popup_label(), "popup-" + std::to_string(number + 2));
}

// user_agent_for fills in only the Version token. user_agent() returns the same object on every
// call, equal to the string built for "18.0".
TEST(user_agent, names_this_platform_with_the_fixed_version) {
    EXPECT_EQ(user_agent_for("18.0"),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/18.0 Safari/605.1.15");
    EXPECT_EQ(&user_agent(), &user_agent());
    EXPECT_EQ(user_agent(), user_agent_for("18.0"));
}

TEST(site, derives_the_www_host_and_start_url_from_the_origin) {
    auto local = site::from_origin("https://127.0.0.1:8443");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->origin_text, "https://127.0.0.1:8443");
    EXPECT_EQ(local->start_url(), "https://127.0.0.1:8443/workspace");
    EXPECT_EQ(kelu().www_host, "www.kelu.example");
    EXPECT_EQ(kelu().origin_text, "https://kelu.example");
    EXPECT_FALSE(site::from_origin("http://kelu.example"));
    EXPECT_FALSE(site::from_origin("kelu.example"));
}

} // namespace
} // namespace kelu::web
