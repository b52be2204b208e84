// The properties of minisign decoding and verification that their fuzzer checks on every input and
// the unit tests check on the stored seeds and regressions. An input's first byte chooses what the
// rest is:
// - 0: the Base64 of a public-key file. A decoded key, written again as a key file, decodes to the
//   same key.
// - 1: the Base64 of a signature file. A decoded signature, written again, decodes to the same.
// - 2: the Base64 of a signature file, a line break, then the package. Verified with the key "a" of
//   the real-minisign fixtures in tests/data/updates/minisign against the announced version 0.1.2,
//   it passes only for the very package that key signed (payload.bin), with one of the trusted
//   comments it signed, and a "version:" field naming 0.1.2 if it has one.
// Every refusal has a text.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "../unit/updates/test_signing.h"
#include "updates/minisign.h"

namespace kelu::updates::testing {

template <std::size_t n>
std::string text_of(const std::array<std::uint8_t, n>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

inline std::string fixture(std::string_view name) {
    std::ifstream in(std::string(KELU_TEST_DATA_DIR "/updates/minisign/") + std::string(name),
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::optional<std::string> broken_minisign_property(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    const unsigned mode = static_cast<unsigned char>(input.front()) % 3;
    input.remove_prefix(1);

    if (mode == 0) {
        auto key = decode_public_key(input);
        if (!key) {
            return key.error().empty() ? std::optional<std::string>("a refusal has a text")
                                       : std::nullopt;
        }
        auto again = decode_public_key(
            base64_of("untrusted comment: again\n" +
                      base64_of("Ed" + text_of(key->key_id) + text_of(key->key)) + "\n"));
        if (!again || again->key_id != key->key_id || again->key != key->key) {
            return "a key written again decodes to the same key";
        }
        return std::nullopt;
    }

    if (mode == 1) {
        auto signature = decode_signature(input);
        if (!signature) {
            return signature.error().empty() ? std::optional<std::string>("a refusal has a text")
                                             : std::nullopt;
        }
        auto again = decode_signature(
            base64_of("untrusted comment: again\n" +
                      base64_of(std::string(signature->hashed ? "ED" : "Ed") +
                                text_of(signature->key_id) + text_of(signature->signature)) +
                      "\ntrusted comment: " + signature->trusted_comment + "\n" +
                      base64_of(text_of(signature->global_signature)) + "\n"));
        if (!again || again->hashed != signature->hashed || again->key_id != signature->key_id ||
            again->signature != signature->signature ||
            again->trusted_comment != signature->trusted_comment ||
            again->global_signature != signature->global_signature) {
            return "a signature written again decodes to the same signature";
        }
        return std::nullopt;
    }

    static const std::string key_a = base64_of(fixture("a.pub"));
    static const std::string payload = fixture("payload.bin");
    static const std::array<std::string_view, 3> signed_comments = {
        "timestamp:1700000000\tfile:payload.bin\tversion:0.1.2",
        "timestamp:1700000000\tfile:payload.bin",
        "version:0.1.1\tfile:payload.bin\tversion:0.1.2",
    };
    const auto line_break = input.find('\n');
    const std::string_view signature_text = input.substr(0, line_break);
    const std::string_view data =
        line_break == std::string_view::npos ? std::string_view{} : input.substr(line_break + 1);
    auto verified = verify_package(std::as_bytes(std::span(data)), signature_text, key_a, "0.1.2");
    if (!verified) {
        return verified.error().empty() ? std::optional<std::string>("a refusal has a text")
                                        : std::nullopt;
    }
    auto signature = decode_signature(signature_text);
    if (data != payload || !signature ||
        std::ranges::find(signed_comments, signature->trusted_comment) == signed_comments.end()) {
        return "only what the key signed verifies";
    }
    auto version = signed_version(signature->trusted_comment);
    if (version && !signed_version_matches(*version, "0.1.2")) {
        return "a package signed for another version does not verify";
    }
    return std::nullopt;
}

} // namespace kelu::updates::testing
