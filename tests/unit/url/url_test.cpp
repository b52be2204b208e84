// What the WPT table does not pin down: which error a failure reports, the host kinds, null versus
// empty components, the default-port rule, origins as the site test compares them, oversized and
// invalid UTF-8 input, form-urlencoded decoding, and the stored fuzzer regressions.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <vector>

#include <gtest/gtest.h>

#include "url/url.h"
#include "url_properties.h"

namespace {

using kelu::url::parse;
using kelu::url::parse_error;
using kelu::url::url;
using host_kind = kelu::url::url::host_kind;

// Parses input the test requires to be valid. On failure it records a test failure and returns the
// parse of "invalid:", so the caller can carry on without dereferencing an empty result.
url parsed(std::string_view input) {
    auto result = parse(input);
    EXPECT_TRUE(result) << input << ": " << kelu::url::describe(result.error());
    return result ? *result : *parse("invalid:");
}

// One row: the test's name, the input, an optional base (null means none), and the error expected.
struct error_case {
    const char* name;
    std::string_view input;
    const char* base;
    parse_error expected;
};

void PrintTo(const error_case& c, std::ostream* os) {
    *os << c.name;
}

class parse_error_mapping : public testing::TestWithParam<error_case> {};

TEST_P(parse_error_mapping, reports_the_cause) {
    const error_case& c = GetParam();
    // A base goes through parsed first, so a base that does not parse fails there instead of being
    // taken for this row's error.
    const auto result = c.base ? parse(c.input, parsed(c.base)) : parse(c.input);
    ASSERT_FALSE(result) << "parsed as " << result->href();
    EXPECT_EQ(kelu::url::describe(result.error()), kelu::url::describe(c.expected));
}

// Empty input and a host without a scheme both count as relative with no base. A relative
// reference cannot resolve against an opaque base such as mailto:. A special scheme with
// credentials or a port but no host still reports empty_host. port_of_many_digits expects
// invalid_port_number for a digit run far beyond 16 bits.
INSTANTIATE_TEST_SUITE_P(
    url, parse_error_mapping,
    testing::Values(
        error_case{"host_and_path_without_scheme", "kelu.example/workspace", nullptr,
                   parse_error::relative_url_without_base},
        error_case{"empty_text", "", nullptr, parse_error::relative_url_without_base},
        error_case{"relative_to_opaque_base", "x", "mailto:a@b.example",
                   parse_error::relative_url_without_base},
        error_case{"special_scheme_without_host", "https://", nullptr, parse_error::empty_host},
        error_case{"special_scheme_then_query", "http://?x", nullptr, parse_error::empty_host},
        error_case{"credentials_without_host", "https://user@/path", nullptr,
                   parse_error::empty_host},
        error_case{"port_without_host", "https://:443/", nullptr, parse_error::empty_host},
        error_case{"disallowed_code_point", "https://\xEF\xB7\x90zyx.example/", nullptr,
                   parse_error::invalid_international_domain_name},
        error_case{"maps_to_nothing", "https://%C2%AD/", nullptr,
                   parse_error::invalid_international_domain_name},
        error_case{"bidi_rule_broken", "https://a\xD7\x90.example/", nullptr,
                   parse_error::invalid_international_domain_name},
        error_case{"port_above_65535", "https://kelu.example:65536/", nullptr,
                   parse_error::invalid_port_number},
        error_case{"port_with_letter", "https://kelu.example:44x/", nullptr,
                   parse_error::invalid_port_number},
        error_case{"port_of_many_digits", "http://h:99999999999999999999999/", nullptr,
                   parse_error::invalid_port_number},
        error_case{"ipv4_part_above_255", "http://256.0.0.1/", nullptr,
                   parse_error::invalid_ipv4_address},
        error_case{"ipv4_five_parts", "http://1.2.3.4.5/", nullptr,
                   parse_error::invalid_ipv4_address},
        error_case{"ipv4_number_above_32_bits", "http://0x100000000/", nullptr,
                   parse_error::invalid_ipv4_address},
        error_case{"ipv4_bad_octal", "http://kelu.09/", nullptr, parse_error::invalid_ipv4_address},
        error_case{"ipv6_unclosed", "http://[::1/", nullptr, parse_error::invalid_ipv6_address},
        error_case{"ipv6_nine_pieces", "http://[1:2:3:4:5:6:7:8:9]/", nullptr,
                   parse_error::invalid_ipv6_address},
        error_case{"ipv6_short_embedded_ipv4", "http://[::1.2.3]/", nullptr,
                   parse_error::invalid_ipv6_address},
        error_case{"ipv6_in_opaque_host", "sc://[x]/", nullptr, parse_error::invalid_ipv6_address},
        error_case{"space_in_domain", "https://kelu example/", nullptr,
                   parse_error::invalid_domain_character},
        error_case{"percent_in_domain", "https://kelu%25.example/", nullptr,
                   parse_error::invalid_domain_character},
        error_case{"fullwidth_percent_maps_to_percent",
                   "https://a\xEF\xBC\x85"
                   "41.example/",
                   nullptr, parse_error::invalid_domain_character},
        error_case{"caret_in_opaque_host", "sc://a^b/", nullptr,
                   parse_error::invalid_domain_character}),
    [](const testing::TestParamInfo<error_case>& info) { return info.param.name; });

// These are the exact texts describe returns; too_long's text names the limit that
// rejects_input_of_4_gib exercises.
TEST(url, describe_gives_the_texts_pages_see) {
    const std::pair<parse_error, std::string_view> texts[] = {
        {parse_error::relative_url_without_base, "relative URL without a base"},
        {parse_error::empty_host, "empty host"},
        {parse_error::invalid_international_domain_name, "invalid international domain name"},
        {parse_error::invalid_port_number, "invalid port number"},
        {parse_error::invalid_ipv4_address, "invalid IPv4 address"},
        {parse_error::invalid_ipv6_address, "invalid IPv6 address"},
        {parse_error::invalid_domain_character, "invalid domain character"},
        {parse_error::too_long, "URLs more than 4 GB are not supported"},
    };
    for (const auto& [error, text] : texts) {
        EXPECT_EQ(kelu::url::describe(error), text);
    }
}

TEST(url, rejects_input_of_4_gib) {
    // Zero pages reserved, never written: the parser must refuse before reading them.
    const std::size_t size = std::size_t{1} << 32;
    // Read-only anonymous pages with MAP_NORESERVE need no backing memory as long as nothing reads
    // them.
    void* pages =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto result = parse(std::string_view(static_cast<const char*>(pages), size));
    // Unmapped before the assertions, since a failed ASSERT returns early and would leave the
    // mapping in place.
    munmap(pages, size);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), parse_error::too_long);
}

// One row: the test's name, the input, the expected host kind, and the serialized host.
struct host_case {
    const char* name;
    const char* input;
    host_kind kind;
    const char* host;
};

void PrintTo(const host_case& c, std::ostream* os) {
    *os << c.name;
}

class host_kinds : public testing::TestWithParam<host_case> {};

TEST_P(host_kinds, match_the_written_host) {
    const host_case& c = GetParam();
    const url u = parsed(c.input);
    EXPECT_EQ(u.kind_of_host(), c.kind);
    EXPECT_EQ(u.has_host(), c.kind != host_kind::none);
    EXPECT_EQ(u.host(), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    url, host_kinds,
    testing::Values(
        host_case{"domain_lower_cased", "HTTPS://KELU.Example/", host_kind::domain, "kelu.example"},
        host_case{"idn_to_punycode",
                  "https://B\xC3\xBC"
                  "cher.example/",
                  host_kind::domain, "xn--bcher-kva.example"},
        host_case{"ipv4_from_hex_and_short_form", "http://0x7f.1/", host_kind::ipv4, "127.0.0.1"},
        host_case{"ipv6_compressed", "http://[0:0:0:0:0:0:0:1]/", host_kind::ipv6, "[::1]"},
        host_case{"opaque_keeps_case", "sc://Kelu.Example/", host_kind::opaque, "Kelu.Example"},
        host_case{"non_special_ipv4_is_opaque", "sc://127.0.0.1/", host_kind::opaque, "127.0.0.1"},
        host_case{"file_without_host", "file:///etc/hosts", host_kind::empty, ""},
        host_case{"file_localhost", "file://localhost/etc", host_kind::empty, ""},
        host_case{"non_special_empty", "sc:///x", host_kind::empty, ""},
        host_case{"opaque_path", "mailto:someone@kelu.example", host_kind::none, ""},
        host_case{"path_only", "sc:/x", host_kind::none, ""}),
    [](const testing::TestParamInfo<host_case>& info) { return info.param.name; });

// query() and fragment() return nullopt when no ? or # was written and an empty string when one
// was written with nothing after it; the path excludes both.
TEST(url, keeps_null_and_empty_query_and_fragment_apart) {
    const url none = parsed("https://kelu.example/p");
    EXPECT_EQ(none.query(), std::nullopt);
    EXPECT_EQ(none.fragment(), std::nullopt);

    const url empty = parsed("https://kelu.example/p?#");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    EXPECT_EQ(empty.path(), "/p");

    const url both = parsed("https://kelu.example/p?a=1#top");
    EXPECT_EQ(both.query(), "a=1");
    EXPECT_EQ(both.fragment(), "top");
}

// 0443 reads as 443 and is dropped for https. 443 stays on http and on the non-special sc scheme.
// 0 and 65535 are the valid bounds, while 65536 fails in the error table.
TEST(url, drops_only_the_schemes_own_default_port) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"https://kelu.example:443/", std::nullopt},
        {"https://kelu.example:0443/", std::nullopt},
        {"http://kelu.example:80/", std::nullopt},
        {"wss://kelu.example:443/", std::nullopt},
        {"http://kelu.example:443/", 443},
        {"https://kelu.example:8443/", 8443},
        {"sc://kelu.example:443/", 443},
        {"https://kelu.example:0/", 0},
        {"https://kelu.example:65535/", 65535},
    };
    for (const auto& [input, port] : cases) {
        EXPECT_EQ(parsed(input).port(), port) << input;
    }
    // href shows that a dropped port is not written back out.
    EXPECT_EQ(parsed("https://kelu.example:443/x").href(), "https://kelu.example/x");
}

// Scheme and domain are lower-cased and a special URL with no path gets "/"; mailto keeps the case
// of its opaque path.
TEST(url, gives_the_normalized_text_of_an_external_link) {
    const url u = parsed("HTTP://KELU.EXAMPLE");
    EXPECT_EQ(u.href(), "http://kelu.example/");
    EXPECT_EQ(u.scheme(), "http");
    EXPECT_EQ(parsed("MailTo:Someone@Kelu.Example").href(), "mailto:Someone@Kelu.Example");
}

TEST(url, resolves_relative_references_against_the_base_components) {
    // The base has credentials, a non-default port, a query and a fragment, so each row shows what
    // it inherits. "../d" keeps the authority and climbs from /a/b/ to /a/d. "?x" replaces the
    // query and drops the fragment. "" drops only the fragment. "//" replaces the whole authority.
    // An absolute URL ignores the base.
    const url base = parsed("https://user:pw@kelu.example:8443/a/b/c?q#f");
    const std::pair<const char*, const char*> cases[] = {
        {"../d", "https://user:pw@kelu.example:8443/a/d"},
        {"?x", "https://user:pw@kelu.example:8443/a/b/c?x"},
        {"#g", "https://user:pw@kelu.example:8443/a/b/c?q#g"},
        {"", "https://user:pw@kelu.example:8443/a/b/c?q"},
        {"/root", "https://user:pw@kelu.example:8443/root"},
        {"//other.example/x", "https://other.example/x"},
        {"sc:opaque", "sc:opaque"},
    };
    for (const auto& [input, href] : cases) {
        const auto result = parse(input, base);
        ASSERT_TRUE(result) << input;
        EXPECT_EQ(result->href(), href) << input;
    }
    // Against an opaque base only a fragment-only reference resolves, unlike "x", which the error
    // table refuses against mailto:.
    const auto fragment_only = parse("#frag", parsed("mailto:a@kelu.example?subject=x"));
    ASSERT_TRUE(fragment_only);
    EXPECT_EQ(fragment_only->href(), "mailto:a@kelu.example?subject=x#frag");
}

TEST(url, replaces_invalid_utf8_with_the_replacement_character) {
    // A lone invalid byte and a cut-short sequence each give one replacement, and the three-byte
    // surrogate gives three; each replacement is then percent-encoded as three bytes.
    EXPECT_EQ(parsed("https://kelu.example/\xFF?\xC3#\xED\xA0\x80").href(),
              "https://kelu.example/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    // A host that decodes to invalid UTF-8 is no valid domain.
    const auto host = parse("https://%FF.example/");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error(), parse_error::invalid_international_domain_name);
}

// One row: the test's name, two URLs, and whether their origins should compare equal.
struct origin_case {
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

void PrintTo(const origin_case& c, std::ostream* os) {
    *os << c.name;
}

class same_origin : public testing::TestWithParam<origin_case> {};

TEST_P(same_origin, compares_scheme_host_and_effective_port) {
    const origin_case& c = GetParam();
    // Opaque origins never compare equal, not even two parsed from the same text, which is why the
    // data:, file: and blob-of-data rows expect false. A blob URL shares its inner URL's origin
    // only when, as the rows show, that inner URL is https rather than blob or data.
    EXPECT_EQ(parsed(c.a).origin() == parsed(c.b).origin(), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    url, same_origin,
    testing::Values(
        origin_case{"default_port_written_out", "https://kelu.example:443/a",
                    "https://kelu.example/b", true},
        origin_case{"other_port", "https://kelu.example:8443/", "https://kelu.example/", false},
        origin_case{"plain_http", "http://kelu.example/", "https://kelu.example/", false},
        origin_case{"credentials_query_and_fragment_ignored", "https://u:p@kelu.example/x?y#z",
                    "https://kelu.example", true},
        origin_case{"subdomain", "https://www.kelu.example/", "https://kelu.example/", false},
        origin_case{"blob_of_site", "blob:https://kelu.example/0b1e", "https://kelu.example/",
                    true},
        origin_case{"blob_of_blob", "blob:blob:https://kelu.example/", "https://kelu.example/",
                    false},
        origin_case{"blob_of_data", "blob:data:,x", "blob:data:,x", false},
        origin_case{"opaque_to_itself", "data:text/plain,x", "data:text/plain,x", false},
        origin_case{"file_to_itself", "file:///tmp/x", "file:///tmp/x", false}),
    [](const testing::TestParamInfo<origin_case>& info) { return info.param.name; });

TEST(url, origin_compares_a_written_default_port_as_the_default) {
    // An origin built by hand with port 443 equals the parsed origin of the URL written without a
    // port, and serializes without it; IPv6 hosts keep their brackets, and an opaque origin
    // serializes as "null".
    const kelu::url::origin site{false, "https", "kelu.example", 443};
    EXPECT_EQ(site, parsed("https://kelu.example/").origin());
    EXPECT_EQ(site.serialize(), "https://kelu.example");
    EXPECT_EQ(parsed("http://[::1]:8080/").origin().serialize(), "http://[::1]:8080");
    EXPECT_EQ(parsed("about:blank").origin().serialize(), "null");
}

struct form_case {
    const char* name;
    std::string_view query;
    std::vector<std::pair<std::string, std::string>> pairs;
};

void PrintTo(const form_case& c, std::ostream* os) {
    *os << c.name;
}

class form_urlencoded : public testing::TestWithParam<form_case> {};

TEST_P(form_urlencoded, decodes_pairs_and_serializes_them_back) {
    const form_case& c = GetParam();
    const auto pairs = kelu::url::parse_form_urlencoded(c.query);
    EXPECT_EQ(pairs, c.pairs);
    // Serializing the decoded pairs and decoding again must give the same pairs, even where the
    // serializer writes escapes differently from the input.
    EXPECT_EQ(kelu::url::parse_form_urlencoded(kelu::url::serialize_form_urlencoded(pairs)), pairs);
}

// "+" decodes to a space and %2B to a literal plus. Empty items between & are skipped, but "a"
// gives an empty value and "=b" an empty name. Only the first "=" splits. Malformed escapes such
// as %zz, a lone % and %4 stay as text, while %41 decodes to A.
INSTANTIATE_TEST_SUITE_P(
    url, form_urlencoded,
    testing::Values(form_case{"pairs", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
                    form_case{"plus_and_escapes", "a+b=c%20d%2B", {{"a b", "c d+"}}},
                    form_case{"empty_items_skipped", "&&a&=b&", {{"a", ""}, {"", "b"}}},
                    form_case{"first_equals_splits", "a=b=c", {{"a", "b=c"}}},
                    form_case{"bad_escapes_kept", "%zz=%&%4=%41", {{"%zz", "%"}, {"%4", "A"}}},
                    form_case{
                        "invalid_utf8_replaced", "%FF=%C3", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
                    form_case{"utf8_decoded", "q=%C3%A9t%C3%A9", {{"q", "\xC3\xA9t\xC3\xA9"}}},
                    form_case{"nothing", "", {}}),
    [](const testing::TestParamInfo<form_case>& info) { return info.param.name; });

// A space becomes "+", and &, =, +, / and ~ are percent-encoded while * is kept; bytes above ASCII
// are escaped one by one.
TEST(url, form_serialization_escapes_everything_but_the_safe_set) {
    EXPECT_EQ(kelu::url::serialize_form_urlencoded({{"a b", "&=+/~*"}, {"\xC3\xA9", ""}}),
              "a+b=%26%3D%2B%2F%7E*&%C3%A9=");
}

// Inputs the fuzzer once found to break the library, replayed through the fuzzer's own checks.
TEST(url, fuzzer_regressions_keep_every_property) {
    // KELU_TEST_DATA_DIR is a string literal that joins the subpath at compile time.
    const std::filesystem::path dir = KELU_TEST_DATA_DIR "/url/regressions";
    std::size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Markdown files and anything that is not a regular file are skipped, so notes can sit
        // beside the inputs.
        if (!entry.is_regular_file() || entry.path().extension() == ".md") {
            continue;
        }
        std::ifstream file(entry.path(), std::ios::binary);
        // The whole file is read as raw bytes, since inputs may hold NULs and invalid UTF-8.
        const std::string input{std::istreambuf_iterator<char>(file), {}};
        ++replayed;
        // broken_property must report nothing for each stored input; the path names the file that
        // failed.
        EXPECT_EQ(kelu::url::testing::broken_property(input), std::nullopt) << entry.path();
    }
    // An empty folder is reported as skipped rather than passing with nothing checked.
    if (replayed == 0) {
        GTEST_SKIP() << "no regression inputs stored";
    }
}

} // namespace
