#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_archive.h"
#include "updates/unpack.h"

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class scratch_folder {
public:
    scratch_folder() {
        std::string name = (fs::temp_directory_path() / "kelu-unpack-test-XXXXXX").string();
        path_ = ::mkdtemp(name.data());
    }
    ~scratch_folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(unpack, drops_the_top_folder_and_keeps_content_modes_and_inner_links) {
    scratch_folder scratch;
    std::string binary(70000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>(i * 7 % 251);
    }
    auto package = make_tar_gz({folder_entry("kelu-0.2.0/"), folder_entry("kelu-0.2.0/bin"),
                                file_entry("kelu-0.2.0/bin/kelu", binary, 0755),
                                file_entry("kelu-0.2.0/lib/deep/data.txt", "data"),
                                link_entry("kelu-0.2.0/lib/deep/link", "../../bin/kelu"),
                                file_entry("kelu-0.2.0/share/empty", "")});
    auto result = unpack_package(bytes_of(package), scratch.path());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read(scratch.path() / "bin/kelu"), binary);
    EXPECT_EQ(fs::status(scratch.path() / "bin/kelu").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read(scratch.path() / "lib/deep/data.txt"), "data");
    EXPECT_EQ(fs::read_symlink(scratch.path() / "lib/deep/link"), "../../bin/kelu");
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "share/empty"));
    EXPECT_FALSE(fs::exists(scratch.path() / "kelu-0.2.0"));
}

TEST(unpack, accepts_a_dot_top_folder) {
    scratch_folder scratch;
    auto package = make_tar_gz(
        {folder_entry("./"), file_entry("./bin/kelu", "x"), file_entry("./lib/a", "a")});
    auto result = unpack_package(bytes_of(package), scratch.path());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read(scratch.path() / "bin/kelu"), "x");
}

struct unsafe_case {
    const char* name;
    std::vector<tar_entry> entries;
    const char* error_part;
};

void PrintTo(const unsafe_case& c, std::ostream* os) {
    *os << c.name;
}

class unpack_refuses : public ::testing::TestWithParam<unsafe_case> {};

// Each archive also carries a harmless entry first, so a refusal mid-way is exercised too; nothing
// may ever appear outside the destination.
TEST_P(unpack_refuses, unsafe_entries) {
    scratch_folder scratch;
    fs::create_directory(scratch.path() / "dest");
    std::vector<tar_entry> entries = {file_entry("top/bin/kelu", "ok")};
    entries.insert(entries.end(), GetParam().entries.begin(), GetParam().entries.end());
    auto result = unpack_package(bytes_of(make_tar_gz(entries)), scratch.path() / "dest");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(GetParam().error_part), std::string::npos) << result.error();
    for (const auto& item : fs::directory_iterator(scratch.path())) {
        EXPECT_EQ(item.path().filename(), "dest");
    }
    EXPECT_FALSE(fs::exists("/tmp/kelu-unpack-escape"));
}

INSTANTIATE_TEST_SUITE_P(
    table, unpack_refuses,
    ::testing::Values(
        unsafe_case{"absolute_path", {file_entry("/tmp/kelu-unpack-escape", "x")}, "absolute path"},
        unsafe_case{"dot_dot", {file_entry("top/../../kelu-unpack-escape", "x")}, "\"..\""},
        unsafe_case{"dot_dot_first", {file_entry("../kelu-unpack-escape", "x")}, "\"..\""},
        unsafe_case{
            "second_top_folder", {file_entry("other/x", "x")}, "outside the top-level folder"},
        unsafe_case{"file_at_top_level", {file_entry("top", "x")}, "not inside a top-level folder"},
        unsafe_case{
            "link_out_relative", {link_entry("top/lib/l", "../../escape")}, "pointing outside"},
        unsafe_case{
            "link_out_absolute", {link_entry("top/lib/l", "/etc/passwd")}, "pointing outside"},
        unsafe_case{
            "link_to_the_top_folder_parent", {link_entry("top/l", "..")}, "pointing outside"},
        unsafe_case{"hard_link",
                    {tar_entry{"top/lib/h", tar_entry::kind::hardlink, "top/bin/kelu", 0644}},
                    "hard link"},
        unsafe_case{"char_device",
                    {tar_entry{"top/dev/null", tar_entry::kind::char_device, "", 0666}},
                    "not a file, folder or symbolic link"},
        unsafe_case{"fifo",
                    {tar_entry{"top/fifo", tar_entry::kind::fifo, "", 0644}},
                    "not a file, folder or symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(unpack, write_through_an_inner_link_is_refused) {
    // The link itself stays inside, but a later entry may not be written through it.
    scratch_folder scratch;
    fs::create_directory(scratch.path() / "dest");
    fs::create_directory(scratch.path() / "dest/real");
    auto package = make_tar_gz({link_entry("top/via", "real"), file_entry("top/via/x", "x")});
    EXPECT_FALSE(unpack_package(bytes_of(package), scratch.path() / "dest"));
    EXPECT_FALSE(fs::exists(scratch.path() / "dest/real/x"));
}

TEST(unpack, broken_packages_fail) {
    scratch_folder scratch;
    auto good = make_tar_gz({file_entry("top/bin/kelu", std::string(100000, 'k'))});
    for (const std::string& package :
         {std::string("this is not an archive at all, just text"), good.substr(0, good.size() / 2),
          make_tar_gz({}), std::string()}) {
        EXPECT_FALSE(unpack_package(bytes_of(package), scratch.path())) << package.size();
    }
}

struct link_case {
    const char* name;
    std::vector<std::string> location;
    const char* target;
    bool inside;
};

void PrintTo(const link_case& c, std::ostream* os) {
    *os << c.name;
}

class link_target : public ::testing::TestWithParam<link_case> {};

TEST_P(link_target, stays_inside_lexically) {
    EXPECT_EQ(link_stays_inside(GetParam().location, GetParam().target), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(table, link_target,
                         ::testing::Values(link_case{"sibling", {"lib", "l"}, "x", true},
                                           link_case{
                                               "up_to_root", {"lib", "l"}, "../bin/kelu", true},
                                           link_case{"dot", {"l"}, ".", true},
                                           link_case{"above_root", {"lib", "l"}, "../../x", false},
                                           link_case{"down_then_above", {"l"}, "a/../../x", false},
                                           link_case{"absolute", {"l"}, "/x", false},
                                           link_case{"empty", {"l"}, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
