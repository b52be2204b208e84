/*
 * Decodes minisign public keys and signatures, each given as the Base64 of a whole minisign file,
 * and verifies data with them through libsodium. Each decoder runs decode_file for the outer
 * Base64, then lines_of to split the file, then a second Base64 decode of its key or signature
 * line into fixed-size struct fields. verify_signature checks those structs, and verify_package
 * chains both decoders into it. libsodium is initialised once through sodium_ready, and a
 * package_hasher must get every piece through update before finish is called.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <sodium.h>

#include "updates/semver.h"

namespace kelu::updates {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// call_once makes concurrent first calls from worker threads run sodium_init only once. The
// outcome is kept, so a failed initialisation stays failed for the whole process.
bool sodium_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

// Strict standard Base64 with padding: no white space, nothing after the last group.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Each 4 characters give at most 3 bytes, plus slack: a 56-character key line gets a 45-byte
    // buffer for its 42 bytes.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Passing an end pointer makes the decoder report where it stopped. Requiring that to be the
    // end of the text rejects anything after the last valid group. Empty text is refused outright.
    if (text.empty() ||
        sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The lines of a minisign file; a final line break and CRs before LF are tolerated. Like the
// minisign tool, every CR at the end of a line is dropped, so that a trusted comment reads the same
// in both.
std::vector<std::string_view> lines_of(std::string_view text) {
    // A final line break adds no empty last line, because the loop stops once the text is used up.
    // An inner blank line does count: "a\r\nb\n" gives two lines, and "a\n\nb" gives three. The
    // decoders' exact line counts rely on this.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

std::optional<std::string> decode_file(std::string_view base64_file) {
    auto bytes = base64_decode(base64_file);
    if (!bytes) {
        return std::nullopt;
    }
    // The returned string owns the bytes that the views from lines_of point into, so each decoder
    // keeps it in a local while it reads the lines.
    return std::string(bytes->begin(), bytes->end());
}

} // namespace

std::expected<minisign_public_key, std::string> decode_public_key(std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file) {
        return std::unexpected("public key is not valid Base64");
    }
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return std::unexpected("public key is not a minisign public-key file");
    }
    auto blob = base64_decode(lines[1]);
    // The line holds 2 algorithm bytes, an 8-byte key id and a 32-byte Ed25519 public key.
    if (!blob || blob->size() != 2 + 8 + 32) {
        return std::unexpected("public key line is not a minisign key");
    }
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd') {
        return std::unexpected("public key has an unknown algorithm");
    }
    minisign_public_key key;
    std::copy_n(blob->begin() + 2, 8, key.key_id.begin());
    std::copy_n(blob->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<minisign_signature, std::string> decode_signature(std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file) {
        return std::unexpected("signature is not valid Base64");
    }
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix)) {
        return std::unexpected("signature is not a minisign signature file");
    }
    auto blob = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // The signature line is 2 algorithm bytes, an 8-byte key id and a 64-byte signature. The
    // global line is only the 64 signature bytes.
    if (!blob || blob->size() != 2 + 8 + 64 || !global || global->size() != 64) {
        return std::unexpected("signature lines are not minisign signatures");
    }
    minisign_signature signature;
    if ((*blob)[0] == 'E' && (*blob)[1] == 'D') {
        signature.hashed = true;
    } else if ((*blob)[0] == 'E' && (*blob)[1] == 'd') {
        signature.hashed = false;
    } else {
        return std::unexpected("signature has an unknown algorithm");
    }
    std::copy_n(blob->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(blob->begin() + 10, 64, signature.signature.begin());
    // The comment is kept without its prefix and with trailing CRs already dropped. These are
    // exactly the bytes the global signature is checked over, so any change here makes
    // verification fail.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

// Versions are compared field by field, so "1.2.0+a" and "1.2.0+b" do not match. If either side
// does not parse, the texts must be byte-identical, so an unparseable signed version matches only
// the very same announced text.
bool signed_version_matches(std::string_view signed_version, std::string_view announced_version) {
    auto a = parse_semver(signed_version);
    auto b = parse_semver(announced_version);
    if (a && b) {
        return a->major == b->major && a->minor == b->minor && a->patch == b->patch &&
               a->pre_release == b->pre_release && a->build == b->build;
    }
    return signed_version == announced_version;
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
    // Takes the first tab-separated field, left to right, that starts with "version:"; the result
    // views into the argument. For "file:p\tversion:2.0.0\tversion:3.0.0" it gives "2.0.0", and a
    // bare "version:" field gives an empty but present version.
    while (true) {
        auto tab = trusted_comment.find('\t');
        auto field = trusted_comment.substr(0, tab);
        if (field.starts_with("version:")) {
            return field.substr(std::string_view("version:").size());
        }
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        trusted_comment.remove_prefix(tab + 1);
    }
}

// The header reserves only a 384-byte, 64-aligned buffer for package_hasher's state. This check
// stops the build if libsodium's state would not fit in it.
static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);

// Hashing is unkeyed and uses the same 64-byte output length that verify_signature asks
// crypto_generichash for. A digest from here can therefore stand in for one computed there.
package_hasher::package_hasher() {
    sodium_ready();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void package_hasher::update(std::span<const std::byte> piece) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                              reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

package_digest package_hasher::finish() {
    package_digest digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                             digest.data(), digest.size());
    return digest;
}

std::expected<void, std::string> verify_signature(std::span<const std::byte> data,
                                                  const minisign_signature& signature,
                                                  const minisign_public_key& key,
                                                  std::string_view announced_version,
                                                  const package_digest* digest) {
    if (!sodium_ready()) {
        return std::unexpected("libsodium failed to initialise");
    }
    if (signature.key_id != key.key_id) {
        return std::unexpected("signature was made with another key (key ids differ)");
    }
    auto message = reinterpret_cast<const unsigned char*>(data.data());
    int verified;
    if (signature.hashed) {
        package_digest computed{};
        // With a caller's digest the data is not read at all, so the digest must be of exactly
        // these bytes. computed lives only in this block, which is also the only place digest may
        // point at it.
        if (digest == nullptr) {
            crypto_generichash(computed.data(), computed.size(), message, data.size(), nullptr, 0);
            digest = &computed;
        }
        verified = crypto_sign_verify_detached(signature.signature.data(), digest->data(),
                                               digest->size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), message, data.size(),
                                               key.key.data());
    }
    if (verified != 0) {
        return std::unexpected("signature does not verify");
    }
    std::vector<unsigned char> global_message(signature.signature.begin(),
                                              signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0) {
        return std::unexpected("global signature over the trusted comment does not verify");
    }

    auto version = signed_version(signature.trusted_comment);
    // A trusted comment with no version field passes here; a caller that needs one must check
    // signed_version itself.
    if (version && !signed_version_matches(*version, announced_version)) {
        return std::unexpected("package was signed for version " + std::string(*version) +
                               ", not " + std::string(announced_version));
    }
    return {};
}

std::expected<void, std::string> verify_package(std::span<const std::byte> package,
                                                std::string_view signature_base64,
                                                std::string_view public_key_base64,
                                                std::string_view announced_version) {
    if (!sodium_ready()) {
        return std::unexpected("libsodium failed to initialise");
    }
    // The key is decoded first, so its error is the one reported when both are bad. No digest is
    // passed, so a hashed signature hashes the whole package here.
    auto key = decode_public_key(public_key_base64);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto signature = decode_signature(signature_base64);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    return verify_signature(package, *signature, *key, announced_version);
}

} // namespace kelu::updates
