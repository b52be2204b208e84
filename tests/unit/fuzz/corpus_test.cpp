// The inputs kept for the fuzzers in tests/fuzz, replayed through the fuzzers' own property checks:
// the seed corpora, and the inputs that once broke a property (regressions), one case per input.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bundle_tree_properties.h"
#include "deep_link_properties.h"
#include "manifest_properties.h"
#include "minisign_properties.h"
#include "page_call_properties.h"
#include "unpack_properties.h"

namespace {

namespace fs = std::filesystem;

using property_check = std::optional<std::string> (*)(std::string_view);

// Pairs a folder name under the test data's fuzz directory with the property check that replays
// its inputs.
struct fuzzer {
    const char* name;
    property_check check;
};

// An entry here enrolls both of the fuzzer's corpus folders in the parameterized suite and in the
// seeds check at the end.
constexpr fuzzer fuzzers[] = {
    {"manifest", &kelu::updates::testing::broken_manifest_property},
    {"minisign", &kelu::updates::testing::broken_minisign_property},
    {"unpack", &kelu::updates::testing::broken_unpack_property},
    {"bundle_tree", &kelu::updates::testing::broken_bundle_tree_property},
    {"deep_link", &kelu::web::testing::broken_deep_link_property},
    {"page_call", &kelu::app::testing::broken_page_call_property},
};

// `name` is made safe for gtest below, and `file` is read at test time.
struct stored_input {
    std::string name; // <fuzzer>_<seeds|regressions>_<file>
    fs::path file;
    property_check check;
};

// When a case fails, gtest prints the input's path instead of dumping the struct's bytes.
void PrintTo(const stored_input& input, std::ostream* out) {
    *out << input.file;
}

// Builds one case for each regular file in each fuzzer's seeds and regressions folders.
std::vector<stored_input> stored_inputs() {
    std::vector<stored_input> inputs;
    for (const fuzzer& f : fuzzers) {
        for (const char* kind : {"seeds", "regressions"}) {
            const fs::path folder = fs::path(KELU_TEST_DATA_DIR) / "fuzz" / f.name / kind;
            // Because this overload takes an error code, a missing folder (for example, no
            // regressions yet) gives an empty loop instead of an exception.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                // Markdown files are skipped, so notes can sit beside the inputs.
                if (!entry.is_regular_file() || entry.path().extension() == ".md") {
                    continue;
                }
                std::string name =
                    std::string(f.name) + "_" + kind + "_" + entry.path().filename().string();
                // gtest parameter names allow only letters, digits and underscores. So
                // `manifest_seeds_a-b.json` becomes `manifest_seeds_a_b_json`. The cast to
                // unsigned char keeps `isalnum` defined for bytes above 127.
                std::ranges::replace_if(
                    name, [](unsigned char c) { return !std::isalnum(c); }, '_');
                inputs.push_back({std::move(name), entry.path(), f.check});
            }
        }
    }
    // Sorting by name makes case order independent of the order the directory listing returns.
    std::ranges::sort(inputs, {}, &stored_input::name);
    return inputs;
}

class fuzz_corpus : public ::testing::TestWithParam<stored_input> {};

// The file is read whole in binary mode, so its bytes reach the check unchanged. A check returns
// nullopt when its property holds, and otherwise a message describing the break.
TEST_P(fuzz_corpus, keeps_every_property) {
    std::ifstream file(GetParam().file, std::ios::binary);
    ASSERT_TRUE(file) << GetParam().file;
    const std::string input{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(GetParam().check(input), std::nullopt) << GetParam().file;
}

// Test names come from the sanitized `name` field.
INSTANTIATE_TEST_SUITE_P(stored, fuzz_corpus, ::testing::ValuesIn(stored_inputs()),
                         [](const auto& info) { return info.param.name; });

// Missing folders are skipped silently above, so this test fails if a fuzzer's seed folder is
// absent or empty instead of letting the suite run no cases.
TEST(fuzz_corpus_folders, every_fuzzer_keeps_seeds) {
    for (const fuzzer& f : fuzzers) {
        const fs::path folder = fs::path(KELU_TEST_DATA_DIR) / "fuzz" / f.name / "seeds";
        EXPECT_TRUE(fs::is_directory(folder) && !fs::is_empty(folder)) << folder;
    }
}

} // namespace
