/*
 * Parses version text into a semver and gives semvers a total order. parse_semver drops any
 * leading 'v's, then cuts the build part at the first '+', then the pre-release part at the first
 * '-' of what remains, and reads exactly three dot-separated numbers from the rest; any part that
 * fails its check gives no value. operator<=> compares the three numbers, then the pre-release and
 * build lists through compare_identifiers, which compares them entry by entry with
 * compare_identifier.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>

namespace kelu::updates {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// "0" passes but "01" fails; from_chars reports an error for values above the 64-bit range, so
// "18446744073709551616" also gives no value.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Splits at dots into identifiers of ASCII letters, digits and '-'. An empty part, as from "",
// "a..b" or a trailing dot, fails. For example "rc.1" gives {"rc", "1"}.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_without_leading_zero) {
    std::vector<std::string> identifiers;
    while (true) {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        if (!is_identifier(part)) {
            return std::nullopt;
        }
        // Only all-digit parts are checked here, so "01a" passes while "01" fails in a
        // pre-release.
        if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0') {
            return std::nullopt;
        }
        identifiers.emplace_back(part);
        if (dot == std::string_view::npos) {
            return identifiers;
        }
        text.remove_prefix(dot + 1);
    }
}

// Numeric identifiers compare as numbers of any length (leading zeros, allowed in build metadata,
// do not count) and rank below alphanumeric ones, which compare as ASCII text. Equal numbers
// written differently fall back to the text so that the order stays total.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        auto significant = [](std::string_view s) {
            auto first = s.find_first_not_of('0');
            // A number made only of zeros, such as "000", keeps no digits, so it ranks equal in
            // value with "0".
            return first == std::string_view::npos ? std::string_view{} : s.substr(first);
        };
        auto sa = significant(a);
        auto sb = significant(b);
        // More significant digits means a larger number: "007" against "10" compares "7" with
        // "10", and length 1 < 2 gives less.
        if (auto c = sa.size() <=> sb.size(); c != 0) {
            return c;
        }
        if (auto c = sa.compare(sb) <=> 0; c != 0) {
            return c;
        }
        // Equal values written differently, such as "07" and "7", order by text: '0' < '7' puts
        // "07" first.
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

// Identifier lists in order; when one is a prefix of the other, the shorter ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

} // namespace

// Because build metadata is the last tie-breaker, two versions are equal only when their build
// lists match too.
std::strong_ordering semver::operator<=>(const semver& other) const {
    if (auto c = major <=> other.major; c != 0) {
        return c;
    }
    if (auto c = minor <=> other.minor; c != 0) {
        return c;
    }
    if (auto c = patch <=> other.patch; c != 0) {
        return c;
    }
    // A release outranks its pre-releases: 1.0.0 > 1.0.0-rc.1.
    if (pre_release.empty() != other.pre_release.empty()) {
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(pre_release, other.pre_release); c != 0) {
        return c;
    }
    return compare_identifiers(build, other.build);
}

std::optional<semver> parse_semver(std::string_view text) {
    // Any number of 'v's is dropped, so "vv1.2.3" parses.
    while (!text.empty() && text.front() == 'v') {
        text.remove_prefix(1);
    }
    semver result;
    // The build part is cut first, so a '-' inside it does not start a pre-release:
    // "1.0.0+build-5" has none.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        result.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        result.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* fields[] = {&result.major, &result.minor, &result.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        auto number = parse_number(text.substr(0, dot));
        if (!number) {
            return std::nullopt;
        }
        *fields[i] = *number;
        // After the patch number the text is cleared, because that number ended the string.
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return result;
}

} // namespace kelu::updates
