// Keys and signatures come from the real minisign tool (tests/data/updates/make-minisign-fixtures).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "updates/minisign.h"

namespace kelu::updates {
namespace {

// Reads a fixture whole in binary mode. A missing or empty file records a non-fatal failure and
// returns an empty string, so the test still runs and fails at its own checks.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KELU_TEST_DATA_DIR) + "/updates/minisign/" + name,
                     std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().empty()) {
        ADD_FAILURE() << "missing fixture " << name;
    }
    return content.str();
}

// Encodes with the standard alphabet and padding, because verify_package takes the signature and
// key files as Base64 text.
std::string base64(const std::string& bytes) {
    // The length counts the NUL that sodium_bin2base64 writes at the end: 3 bytes need 4
    // characters plus the NUL, so out starts at 5 and ends at 4 after pop_back.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

// A view into text, valid only while text lives. Temporaries passed here last until the end of the
// full call they appear in.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span(text));
}

struct verify_case {
    const char* name;
    const char* signature_file;
    const char* key_file;
    // The version the manifest announced. Rows whose signature has no version in its trusted
    // comment verify with any version, such as 7.7.7.
    const char* announced_version;
    // Flips the lowest bit of the middle payload byte before verifying.
    bool change_payload_byte;
    const char* error_part; // nullptr: verifies
};

void PrintTo(const verify_case& c, std::ostream* os) {
    *os << c.name;
}

class minisign_verify : public ::testing::TestWithParam<verify_case> {};

TEST_P(minisign_verify, package_verifies_or_fails_for_the_right_reason) {
    const auto& c = GetParam();
    std::string payload = fixture("payload.bin");
    if (c.change_payload_byte) {
        // The middle index lies inside any non-empty payload, and the flip keeps the length
        // unchanged, so only the signature check can notice it.
        payload[payload.size() / 2] ^= 0x01;
    }
    auto result = verify_package(bytes_of(payload), base64(fixture(c.signature_file)),
                                 base64(fixture(c.key_file)), c.announced_version);
    if (c.error_part == nullptr) {
        EXPECT_TRUE(result) << result.error();
    } else {
        ASSERT_FALSE(result);
        // A substring check, so the table does not have to repeat the whole message with its
        // variable parts.
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
}

// Both algorithms, hashed and legacy, are tried with and without a signed version. A leading v on
// the announced version still matches, but differing build metadata does not. A key or signature
// from the other key pair fails on the key id before any signature is checked. With two version
// fields in the trusted comment, the first one decides.
INSTANTIATE_TEST_SUITE_P(
    table, minisign_verify,
    ::testing::Values(verify_case{"hashed_with_version", "hashed-version.minisig", "a.pub", "0.1.2",
                                  false, nullptr},
                      verify_case{"hashed_version_with_leading_v", "hashed-version.minisig",
                                  "a.pub", "v0.1.2", false, nullptr},
                      verify_case{"hashed_without_version", "hashed-plain.minisig", "a.pub",
                                  "7.7.7", false, nullptr},
                      verify_case{"legacy_with_version", "legacy-version.minisig", "a.pub", "0.1.2",
                                  false, nullptr},
                      verify_case{"legacy_without_version", "legacy-plain.minisig", "a.pub",
                                  "7.7.7", false, nullptr},
                      verify_case{"hashed_changed_byte", "hashed-plain.minisig", "a.pub", "0.1.2",
                                  true, "does not verify"},
                      verify_case{"legacy_changed_byte", "legacy-plain.minisig", "a.pub", "0.1.2",
                                  true, "does not verify"},
                      verify_case{"signed_by_another_key", "b-hashed.minisig", "a.pub", "0.1.2",
                                  false, "key ids differ"},
                      verify_case{"checked_with_another_key", "hashed-version.minisig", "b.pub",
                                  "0.1.2", false, "key ids differ"},
                      verify_case{"other_signed_version", "hashed-version.minisig", "a.pub",
                                  "0.1.1", false, "signed for version 0.1.2"},
                      verify_case{"first_version_field_decides", "hashed-two-versions.minisig",
                                  "a.pub", "0.1.2", false, "signed for version 0.1.1"},
                      verify_case{"first_version_field_matches", "hashed-two-versions.minisig",
                                  "a.pub", "0.1.1", false, nullptr},
                      verify_case{"build_metadata_differs", "legacy-version.minisig", "a.pub",
                                  "0.1.2+b1", false, "signed for version"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signature lines decoded, to build altered files.
struct signature_lines {
    // The four lines of a signature file in order: untrusted comment, signature, trusted comment,
    // global signature; decode below turns the signature line into bytes.
    std::string untrusted, blob, trusted, global;
};

// getline drops each newline, and a line missing from the file stays empty.
signature_lines lines_of(const std::string& file) {
    std::istringstream in(file);
    signature_lines l;
    std::getline(in, l.untrusted);
    std::getline(in, l.blob);
    std::getline(in, l.trusted);
    std::getline(in, l.global);
    return l;
}

// Rebuilds the file with a newline after each of the four lines, the form lines_of reads back.
std::string join(const signature_lines& l) {
    return l.untrusted + "\n" + l.blob + "\n" + l.trusted + "\n" + l.global + "\n";
}

// Decoded Base64 is never longer than its text, so text.size() bytes are enough; length then trims
// out to the bytes actually written.
std::string decode(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                      text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// Adding a version field leaves the signature over the package intact but changes the trusted
// comment, which the global signature covers, so the failure must name the global signature.
TEST(minisign_tampering, altered_trusted_comment_fails_the_global_signature) {
    auto l = lines_of(fixture("hashed-plain.minisig"));
    l.trusted += "\tversion:0.1.2";
    auto result = verify_package(bytes_of(fixture("payload.bin")), base64(join(l)),
                                 base64(fixture("a.pub")), "0.1.2");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("global signature"), std::string::npos) << result.error();
}

TEST(minisign_tampering, key_with_matching_id_but_other_bytes_fails) {
    // b's key under a's key id: the id check passes, the Ed25519 check must not.
    auto a = decode_public_key(base64(fixture("a.pub")));
    auto b = decode_public_key(base64(fixture("b.pub")));
    auto signature = decode_signature(base64(fixture("hashed-version.minisig")));
    ASSERT_TRUE(a && b && signature);
    b->key_id = a->key_id;
    // verify_signature takes parts that are already decoded, so the key can be changed without
    // encoding it into a file again.
    auto result = verify_signature(bytes_of(fixture("payload.bin")), *signature, *b, "0.1.2");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("does not verify"), std::string::npos) << result.error();
}

TEST(minisign_tampering, wrong_key_id_in_signature_fails) {
    auto l = lines_of(fixture("hashed-version.minisig"));
    auto blob = decode(l.blob);
    // In the decoded signature, bytes 0 and 1 name the algorithm and the key id follows, so byte 2
    // belongs to the key id. Flipping one of its bits makes the ids differ.
    blob[2] ^= 0x40;
    l.blob = base64(blob);
    auto result = verify_package(bytes_of(fixture("payload.bin")), base64(join(l)),
                                 base64(fixture("a.pub")), "0.1.2");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("key ids differ"), std::string::npos) << result.error();
}

TEST(minisign_streaming, digest_computed_piece_by_piece_verifies_and_a_wrong_one_does_not) {
    auto payload = fixture("payload.bin");
    auto key = decode_public_key(base64(fixture("a.pub")));
    auto signature = decode_signature(base64(fixture("hashed-version.minisig")));
    ASSERT_TRUE(key && signature);
    package_hasher hasher;
    // Feeds the payload in 1000-byte pieces, the last one shorter, to show that hashing piece by
    // piece gives the digest the file was signed over.
    for (std::size_t at = 0; at < payload.size(); at += 1000) {
        hasher.update(bytes_of(payload.substr(at, 1000)));
    }
    auto digest = hasher.finish();
    auto result = verify_signature(bytes_of(payload), *signature, *key, "0.1.2", &digest);
    EXPECT_TRUE(result) << result.error();

    // The digest is what counts for the hashed algorithm: one of other bytes fails.
    package_hasher other;
    // Dropping the first byte gives a digest of other content, while the payload passed alongside
    // stays the right one.
    other.update(bytes_of(payload.substr(1)));
    auto wrong = other.finish();
    EXPECT_FALSE(verify_signature(bytes_of(payload), *signature, *key, "0.1.2", &wrong));
}

// The announced version (second argument) may carry a leading v. Parsed versions must match in
// pre-release and build metadata too. Texts that do not parse, such as nightly or 0.1, must match
// exactly, so 0.1 and v0.1 differ.
TEST(minisign_version_rule, semantic_versions_compare_in_every_part_else_text) {
    EXPECT_TRUE(signed_version_matches("0.1.2", "v0.1.2"));
    EXPECT_TRUE(signed_version_matches("0.1.2+a.1", "0.1.2+a.1"));
    EXPECT_FALSE(signed_version_matches("0.1.2", "0.1.2-rc.1"));
    EXPECT_FALSE(signed_version_matches("0.1.2+a", "0.1.2+b"));
    EXPECT_FALSE(signed_version_matches("0.1.2", "0.1.2+b"));
    EXPECT_TRUE(signed_version_matches("nightly", "nightly"));
    EXPECT_FALSE(signed_version_matches("nightly", "0.1.2"));
    EXPECT_FALSE(signed_version_matches("0.1", "v0.1"));
}

struct decode_case {
    const char* name;
    std::string signature; // Base64 of the signature file
    std::string key;       // Base64 of the key file
    // A substring the error must contain; every row of this table fails.
    const char* error_part;
};

void PrintTo(const decode_case& c, std::ostream* os) {
    *os << c.name;
}

class minisign_decode : public ::testing::TestWithParam<decode_case> {};

TEST_P(minisign_decode, bad_text_is_a_failure) {
    // The payload and announced version are right, so each failure comes from decoding the
    // signature or the key text.
    auto result = verify_package(bytes_of(fixture("payload.bin")), GetParam().signature,
                                 GetParam().key, "0.1.2");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(GetParam().error_part), std::string::npos) << result.error();
}

// Outer Base64 comes first: a trailing line break, a character outside the alphabet or an empty
// key fails there. After that the file structure is checked: a key file without its comment line,
// or with a key line that is not Base64 or is too short; a signature file with three lines; a
// signature line that is not Base64; and an algorithm the decoder does not know.
INSTANTIATE_TEST_SUITE_P(
    table, minisign_decode,
    ::testing::Values(
        decode_case{"signature_not_base64", "not base64!", base64(fixture("a.pub")),
                    "signature is not valid Base64"},
        decode_case{"signature_with_line_break", base64(fixture("hashed-plain.minisig")) + "\n",
                    base64(fixture("a.pub")), "signature is not valid Base64"},
        decode_case{"key_not_base64", base64(fixture("hashed-plain.minisig")), "%%%%",
                    "public key is not valid Base64"},
        decode_case{"empty_key", base64(fixture("hashed-plain.minisig")), "",
                    "public key is not valid Base64"},
        decode_case{"key_line_not_base64", base64(fixture("hashed-plain.minisig")),
                    base64("untrusted comment: k\nnot*base64\n"), "not a minisign key"},
        decode_case{"key_too_short", base64(fixture("hashed-plain.minisig")),
                    base64("untrusted comment: k\nRWQAAAAA\n"), "not a minisign key"},
        decode_case{"key_without_comment", base64(fixture("hashed-plain.minisig")),
                    base64(fixture("a.pub").substr(fixture("a.pub").find('\n') + 1)),
                    "not a minisign public-key file"},
        decode_case{"signature_three_lines",
                    base64(fixture("hashed-plain.minisig").substr(
                        0, fixture("hashed-plain.minisig").rfind('\n', fixture("hashed-plain.minisig").size() - 2))),
                    base64(fixture("a.pub")), "not a minisign signature file"},
        decode_case{"signature_line_not_base64",
                    base64(join({"untrusted comment: x", "@@@@", "trusted comment: y",
                                 lines_of(fixture("hashed-plain.minisig")).global})),
                    base64(fixture("a.pub")), "not minisign signatures"},
        decode_case{"unknown_algorithm",
                    [] {
                        auto l = lines_of(fixture("hashed-plain.minisig"));
                        auto blob = decode(l.blob);
                        // Byte 1 is part of the algorithm name, so X gives a name that must be
                        // reported as unknown once the file decodes.
                        blob[1] = 'X';
                        l.blob = base64(blob);
                        return base64(join(l));
                    }(),
                    base64(fixture("a.pub")), "unknown algorithm"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
