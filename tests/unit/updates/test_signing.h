// Minisign keys and signatures made in the updater's tests with libsodium, in the layout the real
// minisign tool writes (the fixtures under tests/data/updates/minisign check that layout against
// the tool itself). Keys come from a fixed seed, so that a test and a program it starts agree on
// them without passing them around.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <sodium.h>

namespace kelu::updates::testing {

struct test_key {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

inline test_key make_test_key(unsigned char seed_byte) {
    if (sodium_init() < 0) {
        return {};
    }
    test_key key;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    key.id.fill(static_cast<unsigned char>(seed_byte ^ 0x5a));
    return key;
}

inline std::string base64_of(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

template <std::size_t n>
std::string_view bytes_view(const std::array<unsigned char, n>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

// The Base64 of the public-key file, as the build settings carry it.
inline std::string public_key_base64(const test_key& key) {
    std::string blob =
        "Ed" + std::string(bytes_view(key.id)) + std::string(bytes_view(key.public_key));
    return base64_of("untrusted comment: minisign public key of a test key\n" + base64_of(blob) +
                     "\n");
}

// The Base64 of a signature file over `data` (the hashed algorithm), as a manifest carries it.
inline std::string signature_base64(const test_key& key, std::string_view data,
                                    std::string_view trusted_comment) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                         key.secret_key.data());
    std::string global_message = std::string(bytes_view(signature)) + std::string(trusted_comment);
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), key.secret_key.data());
    std::string blob = "ED" + std::string(bytes_view(key.id)) + std::string(bytes_view(signature));
    return base64_of("untrusted comment: signature from a test key\n" + base64_of(blob) +
                     "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                     base64_of(bytes_view(global)) + "\n");
}

} // namespace kelu::updates::testing
