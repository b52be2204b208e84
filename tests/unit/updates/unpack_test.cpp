/*
 * Runs unpack_package over gzip tar archives built in memory by make_tar_gz and checks what it
 * writes into a destination folder opened as a directory descriptor. Each test makes a
 * scratch_folder under the system temporary directory, which is removed with everything in it when
 * the test ends. unpack_into opens the destination, unpacks into it and closes the descriptor
 * before returning the result. Successful cases check that the single top-level folder is dropped
 * and that content, link targets, reduced modes and modification times survive. The refusal table
 * checks that each bad entry fails with a matching message, leaving nothing outside the
 * destination and no link inside it.
 */
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_archive.h"
#include "updates/unpack.h"

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Holds one uniquely named temporary directory for the length of a test and removes it, with all
// it contains, on destruction.
class scratch_folder {
public:
    scratch_folder() {
        std::string name = (fs::temp_directory_path() / "kelu-unpack-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX inside the buffer itself and returns that buffer,
        // which is why the name is a mutable string passed through data().
        path_ = ::mkdtemp(name.data());
    }
    // remove_all deletes symbolic links themselves rather than what they point to, so a link left
    // by a test cannot make cleanup reach outside the folder.
    ~scratch_folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the whole file in binary mode into a string, so zero bytes in the test binary compare
// exactly.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// unpack_package works on a directory descriptor, so the folder is opened with O_DIRECTORY and
// closed again whether unpacking succeeded or not; a folder that cannot be opened gives an error
// of its own, without unpack_package being called.
std::expected<void, std::string> unpack_into(const std::string& package, const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected("cannot open " + folder.string());
    }
    auto result = unpack_package(bytes_of(package), fd);
    ::close(fd);
    return result;
}

TEST(unpack, drops_the_top_folder_and_keeps_content_modes_and_inner_links) {
    scratch_folder scratch;
    std::string binary(70000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        // Fills the binary with i * 7 mod 251, for example i = 36 gives 252 mod 251 = 1, so it
        // holds zero bytes and every value up to 250, and any shifted or truncated copy fails the
        // byte-for-byte comparison.
        binary[i] = static_cast<char>(i * 7 % 251);
    }
    // Everything sits under kelu-0.2.0/. lib and share have no folder entry of their own, so they
    // must be created implicitly. The link climbs two levels from lib/deep to reach bin/kelu and
    // stays inside the bundle.
    auto package = make_tar_gz({folder_entry("kelu-0.2.0/"), folder_entry("kelu-0.2.0/bin"),
                                file_entry("kelu-0.2.0/bin/kelu", binary, 0755),
                                file_entry("kelu-0.2.0/lib/deep/data.txt", "data"),
                                link_entry("kelu-0.2.0/lib/deep/link", "../../bin/kelu"),
                                file_entry("kelu-0.2.0/share/empty", "")});
    auto result = unpack_into(package, scratch.path());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read(scratch.path() / "bin/kelu"), binary);
    EXPECT_EQ(fs::status(scratch.path() / "bin/kelu").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read(scratch.path() / "lib/deep/data.txt"), "data");
    EXPECT_EQ(fs::read_symlink(scratch.path() / "lib/deep/link"), "../../bin/kelu");
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "share/empty"));
    // The top folder's name is stripped, not recreated inside the destination.
    EXPECT_FALSE(fs::exists(scratch.path() / "kelu-0.2.0"));
}

// "./" counts as the top folder, so ./bin/kelu lands at bin/kelu.
TEST(unpack, accepts_a_dot_top_folder) {
    scratch_folder scratch;
    auto package = make_tar_gz(
        {folder_entry("./"), file_entry("./bin/kelu", "x"), file_entry("./lib/a", "a")});
    auto result = unpack_into(package, scratch.path());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read(scratch.path() / "bin/kelu"), "x");
}

// One row of the refusal table: the test's name, the entries appended after the harmless one, and
// a fragment that the error text must contain.
struct unsafe_case {
    const char* name;
    std::vector<tar_entry> entries;
    const char* error_part;
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const unsafe_case& c, std::ostream* os) {
    *os << c.name;
}

class unpack_refuses : public ::testing::TestWithParam<unsafe_case> {};

// Each archive also carries a harmless entry first, so a refusal mid-way is exercised too; nothing
// may ever appear outside the destination, and no link is left inside it: links are only created
// once all of them are known to stay inside.
TEST_P(unpack_refuses, unsafe_entries) {
    scratch_folder scratch;
    // Unpacking into a dest subfolder leaves the scratch folder around it empty, so anything
    // written one level outside the destination can be seen.
    fs::create_directory(scratch.path() / "dest");
    // This entry fixes "top" as the top-level folder, which is why later entries under "other" or
    // directly at the top level count as outside it.
    std::vector<tar_entry> entries = {file_entry("top/bin/kelu", "ok")};
    entries.insert(entries.end(), GetParam().entries.begin(), GetParam().entries.end());
    auto result = unpack_into(make_tar_gz(entries), scratch.path() / "dest");
    ASSERT_FALSE(result);
    // Only a substring is checked, so the message may carry more, such as the entry's name.
    EXPECT_NE(result.error().find(GetParam().error_part), std::string::npos) << result.error();
    // The scratch folder may hold nothing but dest.
    for (const auto& item : fs::directory_iterator(scratch.path())) {
        EXPECT_EQ(item.path().filename(), "dest");
    }
    for (const auto& item : fs::recursive_directory_iterator(scratch.path() / "dest")) {
        EXPECT_FALSE(item.is_symlink()) << item.path();
    }
    // The absolute_path row aims at this fixed location, so it is checked directly rather than
    // through the scratch folder.
    EXPECT_FALSE(fs::exists("/tmp/kelu-unpack-escape"));
}

// The lambda at the end turns each row's name into the test's suffix. Escapes are found by
// counting levels. In escape_through_an_inner_link, "up" in top/a/b/c climbs three levels to top.
// "up/../../.." then climbs three more from there, past the destination and the scratch folder.
// The unpacker only sees this by resolving one link through another. The deeper_nesting row
// repeats this with five and six levels.
INSTANTIATE_TEST_SUITE_P(
    table, unpack_refuses,
    ::testing::Values(
        unsafe_case{"absolute_path", {file_entry("/tmp/kelu-unpack-escape", "x")}, "absolute path"},
        unsafe_case{"dot_dot", {file_entry("top/../../kelu-unpack-escape", "x")}, "\"..\""},
        unsafe_case{"dot_dot_first", {file_entry("../kelu-unpack-escape", "x")}, "\"..\""},
        unsafe_case{
            "second_top_folder", {file_entry("other/x", "x")}, "outside the top-level folder"},
        unsafe_case{"file_at_top_level", {file_entry("top", "x")}, "not inside a top-level folder"},
        unsafe_case{"link_out_relative",
                    {link_entry("top/lib/l", "../../escape")},
                    "leads outside the bundle"},
        unsafe_case{"link_out_absolute", {link_entry("top/lib/l", "/etc/passwd")}, "absolute"},
        unsafe_case{"link_to_the_top_folder_parent",
                    {link_entry("top/l", "..")},
                    "leads outside the bundle"},
        unsafe_case{"escape_through_an_inner_link",
                    {folder_entry("top/a/b/c"), link_entry("top/a/b/c/up", "../../.."),
                     link_entry("top/a/b/c/esc", "up/../../../kelu-unpack-escape")},
                    "leads outside the bundle"},
        unsafe_case{"deeper_nesting_reaches_etc_passwd",
                    {folder_entry("top/d1/d2/d3/d4/d5"),
                     link_entry("top/d1/d2/d3/d4/d5/up", "../../../../.."),
                     link_entry("top/d1/d2/d3/d4/d5/pw", "up/../../../../../../etc/passwd")},
                    "leads outside the bundle"},
        unsafe_case{"dangling_link", {link_entry("top/lib/l", "missing.so")}, "missing entry"},
        unsafe_case{
            "link_loop", {link_entry("top/a", "b"), link_entry("top/b", "a")}, "too many links"},
        unsafe_case{"write_through_an_outward_link",
                    {link_entry("top/l", "../.."), file_entry("top/l/kelu-unpack-escape", "x")},
                    "lies under the symbolic link"},
        unsafe_case{"folder_then_link_of_the_same_name",
                    {folder_entry("top/lib"), link_entry("top/lib", "bin")},
                    "takes the place"},
        unsafe_case{"file_then_folder_under_it",
                    {file_entry("top/f", "x"), file_entry("top/f/g", "x")},
                    "lies under the file"},
        unsafe_case{"duplicate_file", {file_entry("top/bin/kelu", "again")}, "takes the place"},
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

// dest/real is made beforehand so the link would resolve; the check on dest/real/x shows nothing
// was written through it even after the refusal.
TEST(unpack, write_through_an_inner_link_is_refused) {
    // The link itself stays inside, but a later entry may not be written through it.
    scratch_folder scratch;
    fs::create_directory(scratch.path() / "dest");
    fs::create_directory(scratch.path() / "dest/real");
    auto package = make_tar_gz({link_entry("top/via", "real"), file_entry("top/via/x", "x")});
    EXPECT_FALSE(unpack_into(package, scratch.path() / "dest"));
    EXPECT_FALSE(fs::exists(scratch.path() / "dest/real/x"));
}

// Plain text, a gzip stream cut to half its length, an archive with no entries and empty input
// must each fail; the streamed size tells which one did not.
TEST(unpack, broken_packages_fail) {
    scratch_folder scratch;
    auto good = make_tar_gz({file_entry("top/bin/kelu", std::string(100000, 'k'))});
    for (const std::string& package :
         {std::string("this is not an archive at all, just text"), good.substr(0, good.size() / 2),
          make_tar_gz({}), std::string()}) {
        EXPECT_FALSE(unpack_into(package, scratch.path())) << package.size();
    }
}

TEST(unpack, modes_lose_set_id_sticky_and_group_or_other_write_and_times_are_kept) {
    scratch_folder scratch;
    auto package = make_tar_gz(
        {folder_entry("top/"), file_entry("top/bin/setuid", "x", 04755),
         file_entry("top/bin/setgid", "x", 02711), file_entry("top/bin/everything", "x", 07777),
         file_entry("top/share/writable", "x", 0666), file_entry("top/share/private", "x", 0600),
         tar_entry{"top/tmp", tar_entry::kind::folder, "", 01777},
         tar_entry{"top/group", tar_entry::kind::folder, "", 02775},
         tar_entry{"top/closed", tar_entry::kind::folder, "", 0700},
         file_entry("top/closed/inside", "x", 0644), link_entry("top/share/link", "private")});
    auto result = unpack_into(package, scratch.path());
    ASSERT_TRUE(result) << result.error();
    // Set-user-ID, set-group-ID and sticky bits are dropped and group and other write cleared,
    // while the rest is kept: 07777 becomes 0755, 02711 becomes 0711, 01777 and 02775 become 0755,
    // 0666 becomes 0644, and 0700 and 0600 stay as written.
    const std::map<std::string, mode_t> expected = {
        {"bin/setuid", 0755},     {"bin/setgid", 0711},    {"bin/everything", 0755},
        {"share/writable", 0644}, {"share/private", 0600}, {"tmp", 0755},
        {"group", 0755},          {"closed", 0700},        {"closed/inside", 0644}};
    for (const auto& [name, mode] : expected) {
        struct stat info {};
        // lstat examines each path itself; the map holds no link, so only files and folders are
        // compared here.
        ASSERT_EQ(::lstat((scratch.path() / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
    // Every entry the archive names keeps its time; the folders too, although entries were
    // created in them afterwards, and the link itself rather than what it points to.
    for (const auto& item : fs::recursive_directory_iterator(scratch.path())) {
        struct stat info {};
        ASSERT_EQ(::lstat(item.path().c_str(), &info), 0);
        if (item.path().filename() == "bin" || item.path().filename() == "share") {
            continue; // implied by the entries below them: no time of their own
        }
        // lstat reports the link's own time here, not that of the file it points to.
        EXPECT_EQ(info.st_mtime, 1700000000) << item.path();
    }
    EXPECT_TRUE(fs::is_symlink(scratch.path() / "share/link"));
}

// lib/current is written first but names a file that only appears last, and bin/so reaches it
// through another link, bin/lib. Because links are created only once all entries are known, each
// must resolve against the final tree.
TEST(unpack, links_may_point_to_entries_that_come_later_and_through_other_links) {
    scratch_folder scratch;
    auto package = make_tar_gz(
        {link_entry("top/lib/current", "kelu-desktop/new.so"), link_entry("top/bin/lib", "../lib"),
         link_entry("top/bin/so", "lib/current"), file_entry("top/lib/kelu-desktop/new.so", "so")});
    auto result = unpack_into(package, scratch.path());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read(scratch.path() / "bin/so"), "so");
    // The link keeps its target text as written, not the resolved path.
    EXPECT_EQ(fs::read_symlink(scratch.path() / "bin/so"), "lib/current");
}

} // namespace
} // namespace kelu::updates
