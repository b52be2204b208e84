// Parse throughput: every WPT URL input (with its base, when it has one) parsed in a loop, many
// rounds; prints the median and the best round in ns per URL. Bases are parsed once, outside the
// timing, as a caller holding a page URL would.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

struct input {
    std::string text;
    std::optional<kelu::url::url> base;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s urltestdata.json\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<input> inputs;
    for (const auto& c : nlohmann::json::parse(file)) {
        if (!c.is_object()) {
            continue;
        }
        input in{c.at("input").get<std::string>(), std::nullopt};
        if (!c.at("base").is_null()) {
            auto base = kelu::url::parse(c.at("base").get<std::string>());
            if (!base) {
                continue; // the URL API would fail before parsing the input
            }
            in.base = *base;
        }
        inputs.push_back(std::move(in));
    }

    constexpr int rounds = 200;
    std::vector<double> per_url;
    std::size_t parsed = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const input& in : inputs) {
            const auto result =
                in.base ? kelu::url::parse(in.text, *in.base) : kelu::url::parse(in.text);
            parsed += result.has_value() ? result->href().size() : 0;
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        per_url.push_back(took.count() / double(inputs.size()));
    }
    std::sort(per_url.begin(), per_url.end());
    std::printf("url parse: %zu WPT inputs x %d rounds: median %.0f ns/URL, best %.0f ns/URL "
                "(checksum %zu)\n",
                inputs.size(), rounds, per_url[per_url.size() / 2], per_url.front(), parsed);
    return 0;
}
