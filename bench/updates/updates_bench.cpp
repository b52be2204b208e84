// Times the updater's own steps on files prepared by bench/updates/run:
//   updates_bench verify <package> <signature file> <public-key file> <version>
//   updates_bench install <package> <bundle folder>
// Prints the seconds the step took, the package read into memory beforehand as the updater holds
// it.
#include "updates/install.h"
#include "updates/minisign.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sodium.h>
#include <sstream>
#include <string>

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
    if (mode == "verify" && argc == 6) {
        std::string package = read(argv[2]);
        std::string signature = base64(read(argv[3]));
        std::string key = base64(read(argv[4]));
        auto start = clock::now();
        auto verified = kelu::updates::verify_package(std::as_bytes(std::span(package)), signature,
                                                      key, argv[5]);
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
