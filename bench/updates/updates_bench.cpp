// Times the updater's own steps on files prepared by bench/updates/run:
//   updates_bench verify <package> <signature file> <public-key file> <version>
//   updates_bench verify-after-download <package> <signature file> <public-key file> <version>
//     (the updater hashes a package while it downloads; this times what is left afterwards)
//   updates_bench install <package> <bundle folder>
// Prints the seconds the step took, the package read into memory beforehand as the updater holds
// it.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <sodium.h>

#include "updates/install.h"
#include "updates/minisign.h"

namespace {

std::string read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    using clock = std::chrono::steady_clock;
    std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "verify" || mode == "verify-after-download") && argc == 6) {
        using namespace kelu::updates;
        std::string package = read(argv[2]);
        std::string signature = base64(read(argv[3]));
        std::string key = base64(read(argv[4]));
        auto bytes = std::as_bytes(std::span(package));
        std::optional<package_digest> digest;
        if (mode == "verify-after-download") {
            package_hasher hasher;
            for (std::size_t at = 0; at < bytes.size(); at += 16384) {
                hasher.update(bytes.subspan(at, std::min<std::size_t>(16384, bytes.size() - at)));
            }
            digest = hasher.finish();
        }
        auto start = clock::now();
        auto verified = std::expected<void, std::string>{};
        if (digest) {
            auto decoded_key = decode_public_key(key);
            auto decoded_signature = decode_signature(signature);
            verified =
                decoded_key && decoded_signature
                    ? verify_signature(bytes, *decoded_signature, *decoded_key, argv[5], &*digest)
                    : std::unexpected(std::string("cannot decode key or signature"));
        } else {
            verified = verify_package(bytes, signature, key, argv[5]);
        }
        std::chrono::duration<double> took = clock::now() - start;
        if (!verified) {
            std::cerr << verified.error() << '\n';
            return 1;
        }
        std::cout << took.count() << '\n';
        return 0;
    }
    if (mode == "install" && argc == 4) {
        std::string package = read(argv[2]);
        auto start = clock::now();
        auto installed = kelu::updates::install_package(argv[3], std::as_bytes(std::span(package)));
        std::chrono::duration<double> took = clock::now() - start;
        if (!installed) {
            std::cerr << installed.error() << '\n';
            return 1;
        }
        std::cout << took.count() << '\n';
        return 0;
    }
    std::cerr << "usage: updates_bench verify <package> <signature> <public key> <version>\n"
                 "       updates_bench install <package> <bundle>\n";
    return 2;
}
