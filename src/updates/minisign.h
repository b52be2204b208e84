// Minisign signatures of update packages: decoding the update public key and a package signature
// (each the Base64 of a minisign file) and verifying a package with them.
// Called by the updater between download and installation, on a worker thread. Pure logic over
// bytes in memory; every failure is an error text for the log and means "do not install".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelu::updates {

struct minisign_public_key {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct minisign_signature {
    bool hashed = true; // "ED": over the BLAKE2b-512 of the data; "Ed" (legacy): over the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{}; // over signature + trusted comment
};

// Both take the Base64 of the whole minisign file, as the settings and the manifest carry them.
std::expected<minisign_public_key, std::string> decode_public_key(std::string_view base64_file);
std::expected<minisign_signature, std::string> decode_signature(std::string_view base64_file);

using package_digest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 of a package computed piece by piece while it downloads, so that a hashed
// signature costs no second pass over the package afterwards.
class package_hasher {
public:
    package_hasher();
    void update(std::span<const std::byte> piece);
    package_digest finish();

private:
    alignas(64) std::array<unsigned char, 384> state_{}; // a crypto_generichash_state
};

// Checks, in order: key ids match, the signature over the data (for the hashed algorithm over its
// BLAKE2b-512, taken from `digest` when the caller already has it), the global signature over the
// signature and its trusted comment, and the trusted comment's first "version:" field (if any)
// against the version the manifest announced.
std::expected<void, std::string> verify_signature(std::span<const std::byte> data,
                                                  const minisign_signature& signature,
                                                  const minisign_public_key& key,
                                                  std::string_view announced_version,
                                                  const package_digest* digest = nullptr);

// Decodes both and verifies.
std::expected<void, std::string> verify_package(std::span<const std::byte> package,
                                                std::string_view signature_base64,
                                                std::string_view public_key_base64,
                                                std::string_view announced_version);

// The text after "version:" in the first such tab-separated field of a trusted comment, if any.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Whether a "version:" field of a trusted comment names the announced version: equal semantic
// versions (build metadata included) when both parse, else identical text.
bool signed_version_matches(std::string_view signed_version, std::string_view announced_version);

} // namespace kelu::updates
