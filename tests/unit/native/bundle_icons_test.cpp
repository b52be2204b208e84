/*
 * Tests `bundle_icon_files`. For a program at `<prefix>/bin/<name>`, it looks for
 * `<prefix>/share/icons/hicolor/NxN/apps/<identifier>.png` at each requested size and returns the
 * regular files that exist, in request order. The fixture builds such a prefix in a fresh
 * temporary folder, with the program in bin, and adds icons per test.
 */
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/bundle_icons.h"

namespace kelu::native {
namespace {

namespace fs = std::filesystem;

// A bundle in a folder of its own: bin/kelu and some of the hicolor icons.
class Bundle : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelu-bundle-XXXXXX").string();
        // `mkdtemp` overwrites the XXXXXX in the string's own buffer, so `pattern` then names the
        // created folder. On failure the assertion ends SetUp.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        fs::create_directories(root / "bin");
        std::ofstream(root / "bin" / "kelu") << "program";
    }
    void TearDown() override { fs::remove_all(root); }

    // Builds the expected path only; no file is created.
    fs::path icon(int size, const std::string& identifier = "example.kelu.desktop") const {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        return root / "share" / "icons" / "hicolor" / folder / "apps" / (identifier + ".png");
    }
    fs::path add_icon(int size, const std::string& identifier = "example.kelu.desktop") const {
        const fs::path file = icon(size, identifier);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "png";
        return file;
    }

    fs::path root;
};

TEST_F(Bundle, FindsTheIconsBesideTheProgramInTheOrderAskedAndSkipsMissingOnes) {
    const fs::path small = add_icon(16);
    const fs::path large = add_icon(256);
    // The 32-pixel file belongs to another identifier, so it must not match.
    add_icon(32, "other.application");
    // A folder where a file belongs is no icon.
    fs::create_directories(icon(48));

    // Sizes 256 and 16 exist, 32 exists only for the other identifier, and 48 is a folder. The
    // result is therefore `{large, small}`, following the order asked.
    constexpr std::array sizes{256, 32, 48, 16};
    EXPECT_EQ(bundle_icon_files(root / "bin" / "kelu", "example.kelu.desktop", sizes),
              (std::vector<fs::path>{large, small}));
}

TEST_F(Bundle, NothingOutsideABundleLayout) {
    add_icon(32);
    constexpr std::array sizes{32};
    // A program that is not in <prefix>/bin sees another prefix.
    EXPECT_TRUE(bundle_icon_files(root / "kelu", "example.kelu.desktop", sizes).empty());
    // Icons exist only for "example.kelu.desktop", so "other.application" finds none.
    EXPECT_TRUE(bundle_icon_files(root / "bin" / "kelu", "other.application", sizes).empty());
}

} // namespace
} // namespace kelu::native
