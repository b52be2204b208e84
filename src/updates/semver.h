// Semantic versions as the update server writes them, and their order.
// Used by the manifest reader (is the offered version newer?) and by signature checking (does the
// signed version match the announced one?). Pure logic, any thread. Text that is not a semantic
// version gives no value; nothing throws.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::updates {

struct semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers after "-"
    std::vector<std::string> build;       // dot-separated identifiers after "+"

    // Major, minor, patch; then the pre-release part (none ranks above any); then build metadata,
    // compared like the pre-release identifiers (none ranks below any) as the last tie-breaker.
    std::strong_ordering operator<=>(const semver& other) const;
    bool operator==(const semver& other) const { return (*this <=> other) == 0; }
};

// Reads "major.minor.patch[-pre.release][+build.metadata]" after dropping any leading "v"
// characters. Numbers and numeric pre-release identifiers may not have leading zeros.
std::optional<semver> parse_semver(std::string_view text);

} // namespace kelu::updates
