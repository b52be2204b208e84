/*
 * Tests download naming and bookkeeping. numbered_name fits " (n)" into a name within a byte
 * limit, and clean_file_name reduces a server's suggestion to one visible UTF-8 name.
 * download_table holds one target path per URL text until that download finishes. download_folder
 * reserves empty files by exclusive create in a real temporary folder, keeping the engine's
 * working-file names free. Its discard later removes a failed download's file, but only one it
 * reserved or adopted. Each folder test gets a fresh temporary tree from the fixture.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/named_rows.h"
#include "url/utf8.h"
#include "web/downloads.h"

namespace kelu::web {
namespace {

namespace fs = std::filesystem;

// 244 + 11, the length of ".wkdownload", is 255, so a name at this limit still leaves room for the
// working suffix.
constexpr std::size_t name_max = 244; // 255 less the engine's working suffix
constexpr std::string_view working_suffix = ".wkdownload";

// Builds the long names the length rows need; an empty piece or zero count gives "".
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// The unique-name rule: " (n)" before the first ".", at the end without one, within the limit.

struct numbered_case {
    std::string name;
    std::string given;
    // Zero means the name is returned as given; any other value is written as " (n)".
    unsigned number;
    std::string expected;
};

class numbered_name_test : public ::testing::TestWithParam<numbered_case> {};

// Besides the exact name, every row must stay within name_max and remain valid UTF-8, whatever was
// cut.
TEST_P(numbered_name_test, inserts_the_number_before_the_first_dot_within_the_limit) {
    const numbered_case& row = GetParam();
    std::string name = numbered_name(row.given, row.number, name_max);
    EXPECT_EQ(name, row.expected);
    EXPECT_LE(name.size(), name_max);
    EXPECT_TRUE(url::is_valid_utf8(name));
}

// 240 a's + ".pdf" is 244 bytes; " (1)" adds 4, so the stem drops to 236. With 120 two-byte
// characters, " (10)" leaves 235 bytes for the stem; that cuts mid-character, so it keeps 117
// characters (234 bytes) and the result is 243 bytes. When the stem is only "a", the part after
// the first dot is shortened instead, but the final ".pdf" is kept: 6 + 234 + 4 = 244.
INSTANTIATE_TEST_SUITE_P(
    table, numbered_name_test,
    ::testing::Values(
        numbered_case{"zero_is_the_name_itself", "report.pdf", 0, "report.pdf"},
        numbered_case{"no_dot", "report", 1, "report (1)"},
        numbered_case{"one_dot", "report.pdf", 1, "report (1).pdf"},
        numbered_case{"taken_twice", "report.pdf", 2, "report (2).pdf"},
        numbered_case{"several_dots", "archive.tar.gz", 1, "archive (1).tar.gz"},
        numbered_case{"leading_dot", ".profile", 1, " (1).profile"},
        numbered_case{"trailing_dot", "notes.", 3, "notes (3)."},
        numbered_case{"blank_in_name", "my report.pdf", 12, "my report (12).pdf"},
        numbered_case{"long_stem_gives_way_to_the_number", repeated("a", 240) + ".pdf", 1,
                      repeated("a", 236) + " (1).pdf"},
        numbered_case{"long_stem_cut_on_a_character_boundary", repeated("\xC3\xA9", 120) + ".txt",
                      10, repeated("\xC3\xA9", 117) + " (10).txt"},
        numbered_case{"long_rest_keeps_the_number", "a." + repeated("x", 242), 12,
                      "a (12)." + repeated("x", 237)},
        numbered_case{"long_rest_keeps_its_last_extension", "a." + repeated("x", 238) + ".pdf", 7,
                      "a (7)." + repeated("x", 234) + ".pdf"}),
    test::row_name);

// The clean-up of a server's suggestion.

struct clean_case {
    std::string name;
    std::string suggested;
    std::size_t limit;
    std::string expected;
};

class clean_file_name_test : public ::testing::TestWithParam<clean_case> {};

// Every row must also satisfy the general rules: within its limit, valid UTF-8, no '/', not empty
// and not starting with a dot.
TEST_P(clean_file_name_test, leaves_one_plain_visible_name) {
    const clean_case& row = GetParam();
    std::string name = clean_file_name(row.suggested, row.limit);
    EXPECT_EQ(name, row.expected);
    EXPECT_LE(name.size(), row.limit);
    EXPECT_TRUE(url::is_valid_utf8(name));
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_FALSE(name.empty() || name.starts_with('.'));
}

// Only the part after the last '/' or '\' is kept. An empty or dots-only result becomes
// "download", and leading dots are dropped. Each control character, and each of the direction and
// line-separator characters shown, becomes one '_', as does the two-byte control after DEL, so
// "a\tb\x7F\xC2\x85.txt" gives "a_b__.txt". Long names keep ".pdf" (240 + 4 = 244) but not a
// 31-byte extension. 100 three-byte characters + ".txt" under limit 245 keep 80 characters: 240 +
// 4 = 244.
INSTANTIATE_TEST_SUITE_P(
    table, clean_file_name_test,
    ::testing::Values(
        clean_case{"plain", "report.pdf", name_max, "report.pdf"},
        clean_case{"unicode_and_blanks_kept", "r\xC3\xA9sum\xC3\xA9 final.pdf", name_max,
                   "r\xC3\xA9sum\xC3\xA9 final.pdf"},
        clean_case{"parent_folders", "../../x", name_max, "x"},
        clean_case{"absolute_path", "/etc/passwd", name_max, "passwd"},
        clean_case{"backslashes", "..\\..\\win.txt", name_max, "win.txt"},
        clean_case{"mixed_separators", "a\\b/c.txt", name_max, "c.txt"},
        clean_case{"dot_dot", "..", name_max, "download"},
        clean_case{"dot", ".", name_max, "download"},
        clean_case{"only_dots", "...", name_max, "download"},
        clean_case{"ends_in_a_separator", "folder/", name_max, "download"},
        clean_case{"ends_in_dot_dot", "a/..", name_max, "download"},
        clean_case{"empty", "", name_max, "download"},
        clean_case{"leading_dot", ".bashrc", name_max, "bashrc"},
        clean_case{"leading_dots_after_a_folder", "x/..hidden.txt", name_max, "hidden.txt"},
        clean_case{"newline", "a\nb.txt", name_max, "a_b.txt"},
        clean_case{"nul", std::string("a\0b.txt", 7), name_max, "a_b.txt"},
        clean_case{"tab_delete_and_c1", "a\tb\x7F\xC2\x85.txt", name_max, "a_b__.txt"},
        clean_case{"only_a_control", "\r", name_max, "_"},
        clean_case{"right_to_left_override", "invoice\xE2\x80\xAEtxt.exe", name_max,
                   "invoice_txt.exe"},
        clean_case{"line_separator",
                   "a\xE2\x80\xA8"
                   "b",
                   name_max, "a_b"},
        clean_case{"invalid_utf8", "caf\xE9.txt", name_max, "caf\xEF\xBF\xBD.txt"},
        clean_case{"truncated_sequence_at_end", "a\xE2\x82", name_max, "a\xEF\xBF\xBD"},
        clean_case{"long_keeps_extension", repeated("a", 300) + ".pdf", name_max,
                   repeated("a", 240) + ".pdf"},
        clean_case{"long_extension_not_kept", repeated("a", 300) + "." + repeated("b", 30),
                   name_max, repeated("a", 244)},
        clean_case{"long_cut_on_a_character_boundary", repeated("\xC3\xA9", 200), 243,
                   repeated("\xC3\xA9", 121)},
        clean_case{"long_with_extension_cut_on_a_character_boundary",
                   repeated("\xE2\x82\xAC", 100) + ".txt", 245,
                   repeated("\xE2\x82\xAC", 80) + ".txt"}),
    test::row_name);

// DOWNLOADS' rules: one entry per URL text, the later request replaces, finishing removes.

TEST(download_table, a_finished_download_takes_its_entry_once) {
    // finished hands back the target path once and removes the entry, so a second call finds
    // nothing.
    download_table table;
    table.requested("https://kelu.example/a.pdf", "/home/p/Downloads/a.pdf");
    EXPECT_EQ(table.finished("https://kelu.example/a.pdf"), "/home/p/Downloads/a.pdf");
    EXPECT_EQ(table.finished("https://kelu.example/a.pdf"), std::nullopt);
}

// A second request of the same URL overwrites the path; when both downloads finish, only one of
// them finds an entry.
TEST(download_table, a_later_request_of_the_same_url_replaces_the_entry) {
    download_table table;
    table.requested("https://kelu.example/a.pdf", "/d/a.pdf");
    table.requested("https://kelu.example/a.pdf", "/d/a (1).pdf");
    EXPECT_EQ(table.finished("https://kelu.example/a.pdf"), "/d/a (1).pdf");
    EXPECT_EQ(table.finished("https://kelu.example/a.pdf"), std::nullopt)
        << "the other download of that URL finds no entry";
}

// Keys are whole strings: a different letter case or an added query is another key, and entries
// can finish in any order.
TEST(download_table, urls_are_compared_as_exact_texts) {
    download_table table;
    table.requested("https://kelu.example/a.pdf", "/d/a.pdf");
    table.requested("https://kelu.example/a.pdf?v=2", "/d/a (1).pdf");
    EXPECT_EQ(table.finished("https://kelu.example/A.pdf"), std::nullopt);
    EXPECT_EQ(table.finished("https://kelu.example/a.pdf?v=2"), "/d/a (1).pdf");
    EXPECT_EQ(table.finished("https://kelu.example/a.pdf"), "/d/a.pdf");
    EXPECT_EQ(table.finished("https://kelu.example/never"), std::nullopt);
}

// The ID is "download:" followed by the path, and the invalid byte \xFF is replaced by a
// three-byte sequence rather than passed on.
TEST(download_notification_id, is_the_prefix_and_the_path_with_invalid_bytes_repaired) {
    EXPECT_EQ(download_notification_id("/home/p/Downloads/a (1).pdf"),
              "download:/home/p/Downloads/a (1).pdf");
    EXPECT_EQ(download_notification_id("/tmp/\xFF.bin"), "download:/tmp/\xEF\xBF\xBD.bin");
}

// The folder: reservation by exclusive create and the removal of a failed download's file.

class download_folder_test : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the buffer in place. The Downloads folder does not exist yet,
    // so open must create it; folder_ is filled only once opening has succeeded.
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "kelu-downloads-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        root_ = name;
        dir_ = root_ / "Downloads";
        auto opened = download_folder::open(dir_);
        ASSERT_TRUE(opened) << opened.error().message();
        folder_.emplace(std::move(*opened));
    }
    // remove_all deletes planted symbolic links themselves, not their targets.
    void TearDown() override {
        folder_.reset();
        fs::remove_all(root_);
    }

    // On failure the test is marked failed but continues with a default reserved_file.
    reserved_file reserve(std::string_view suggested) {
        auto file = folder_->reserve(suggested, working_suffix);
        EXPECT_TRUE(file) << suggested << ": " << file.error().message();
        return file ? std::move(*file) : reserved_file{};
    }
    static void write(const fs::path& path, std::string_view content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Names found directly in the Downloads folder, used to check that nothing beyond the expected
    // files is left behind.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    fs::path root_;
    // Sits inside root_, so files written to root_ stand for things outside the download folder.
    fs::path dir_;
    std::optional<download_folder> folder_;
};

// Only the last folder is created: a regular file at the path, or a missing parent, makes open
// fail.
TEST_F(download_folder_test, opening_creates_a_missing_folder_but_no_file_is_a_folder) {
    EXPECT_TRUE(fs::is_directory(dir_));
    write(root_ / "plain", "x");
    EXPECT_FALSE(download_folder::open(root_ / "plain"));
    EXPECT_FALSE(download_folder::open(root_ / "missing" / "Downloads"));
}

// "../../report.pdf" is cleaned to "report.pdf", created empty inside dir_ and not in root_, two
// levels up.
TEST_F(download_folder_test, reserves_an_empty_file_under_the_cleaned_name) {
    reserved_file file = reserve("../../report.pdf");
    EXPECT_EQ(file.name, "report.pdf");
    EXPECT_EQ(file.path, (dir_ / "report.pdf").string());
    EXPECT_TRUE(fs::is_regular_file(file.path));
    EXPECT_EQ(fs::file_size(file.path), 0u);
    EXPECT_FALSE(fs::exists(root_ / "report.pdf"));
}

// With "r.pdf" and "r (1).pdf" taken, numbering continues at 2, then 3, and the existing contents
// stay as they were.
TEST_F(download_folder_test, taken_names_get_the_next_number) {
    write(dir_ / "r.pdf", "first");
    write(dir_ / "r (1).pdf", "second");
    EXPECT_EQ(reserve("r.pdf").name, "r (2).pdf");
    EXPECT_EQ(reserve("r.pdf").name, "r (3).pdf");
    EXPECT_EQ(read(dir_ / "r.pdf"), "first");
    EXPECT_EQ(read(dir_ / "r (1).pdf"), "second");
}

// A link counts as a taken name even when its target is missing. Reserving neither writes through
// it nor creates "nowhere", which symlink_status checks without following the link.
TEST_F(download_folder_test, a_planted_link_is_a_taken_name_and_never_followed) {
    write(root_ / "precious", "keep me");
    fs::create_symlink(root_ / "precious", dir_ / "report.pdf");
    fs::create_symlink(root_ / "nowhere", dir_ / "dangling.bin");

    EXPECT_EQ(reserve("report.pdf").name, "report (1).pdf");
    EXPECT_EQ(reserve("dangling.bin").name, "dangling (1).bin");
    EXPECT_EQ(read(root_ / "precious"), "keep me");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "nowhere")));
    EXPECT_TRUE(fs::is_symlink(dir_ / "report.pdf"));
}

// Reserving "w.bin" would make the engine's working file "w.bin.wkdownload", which exists, so the
// name is numbered. "v.bin.wkdownload" is numbered because it is the working-file name of the
// existing "v.bin".
TEST_F(download_folder_test, names_of_the_engines_working_files_stay_free) {
    write(dir_ / "w.bin.wkdownload", "someone's");
    EXPECT_EQ(reserve("w.bin").name, "w (1).bin") << "its working file would replace that one";
    write(dir_ / "v.bin", "done");
    EXPECT_EQ(reserve("v.bin.wkdownload").name, "v (1).bin.wkdownload")
        << "it would be the working file of v.bin";
}

// The first name exactly fills name_max() less the suffix and keeps ".pdf"; the second must still
// fit after " (1)" goes in.
TEST_F(download_folder_test, long_names_leave_room_for_the_number_and_the_working_suffix) {
    std::string longest = repeated("a", 400) + ".pdf";
    std::size_t limit = folder_->name_max() - working_suffix.size();
    reserved_file first = reserve(longest);
    reserved_file second = reserve(longest);
    EXPECT_EQ(first.name.size(), limit);
    EXPECT_TRUE(first.name.ends_with(".pdf"));
    EXPECT_LE(second.name.size(), limit);
    EXPECT_TRUE(second.name.ends_with(" (1).pdf")) << second.name;
}

// Eight threads released together by the latch each reserve "same.txt" 25 times. Each thread's 25
// calls must all succeed, the 200 names must all differ, and they must be exactly the folder's
// contents: no shared file and no stray one.
TEST_F(download_folder_test, racing_reservations_of_one_name_all_get_files_of_their_own) {
    constexpr int threads = 8;
    constexpr int each = 25;
    std::latch start(threads);
    std::vector<std::vector<std::string>> reserved(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < each; ++i) {
                if (auto file = folder_->reserve("same.txt", working_suffix)) {
                    reserved[static_cast<std::size_t>(t)].push_back(file->name);
                }
            }
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    std::set<std::string> distinct;
    for (const auto& names : reserved) {
        EXPECT_EQ(names.size(), static_cast<std::size_t>(each));
        distinct.insert(names.begin(), names.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads * each));
    EXPECT_EQ(names(), distinct);
}

// discard gives a false result when it reports no error. It removes its own file, and a second
// call on a file already gone is not an error. A file renamed over the reserved path, or a link
// put in its place, is left alone, and so is the link's target.
TEST_F(download_folder_test, discarding_removes_only_the_file_it_reserved) {
    reserved_file own = reserve("own.bin");
    EXPECT_FALSE(folder_->discard(own, working_suffix));
    EXPECT_FALSE(fs::exists(own.path));
    EXPECT_FALSE(folder_->discard(own, working_suffix)) << "a file already gone is no error";

    reserved_file replaced = reserve("replaced.bin");
    write(root_ / "other", "another file");
    fs::rename(root_ / "other", replaced.path);
    EXPECT_FALSE(folder_->discard(replaced, working_suffix));
    EXPECT_EQ(read(replaced.path), "another file");

    reserved_file linked = reserve("linked.bin");
    write(root_ / "target", "target");
    fs::remove(linked.path);
    fs::create_symlink(root_ / "target", linked.path);
    EXPECT_FALSE(folder_->discard(linked, working_suffix));
    EXPECT_TRUE(fs::is_symlink(linked.path));
    EXPECT_EQ(read(root_ / "target"), "target");
}

// The engine replaces the reserved file with its own, writes beside it and renames its working
// file over the name at the end: a download cut short leaves that file, which is its own.
TEST_F(download_folder_test, discarding_removes_the_engines_file_once_adopted_and_nothing_else) {
    // This follows the engine: it replaces the reserved file with its own placeholder and writes
    // the working file beside it. adopt_engine_files records them, and then the working file is
    // renamed over the name. discard must remove the result and leave the folder empty.
    reserved_file file = reserve("cut.bin");
    write(root_ / "placeholder", "");
    fs::rename(root_ / "placeholder", file.path);
    write(dir_ / "cut.bin.wkdownload", "part of it");
    folder_->adopt_engine_files(file, working_suffix);
    fs::rename(dir_ / "cut.bin.wkdownload", file.path);
    EXPECT_FALSE(folder_->discard(file, working_suffix));
    EXPECT_TRUE(names().empty());

    // The same, where the engine gave up before renaming its working file.
    reserved_file unfinished = reserve("unfinished.bin");
    // Here the working file is never renamed, so discard must remove both the placeholder and the
    // working file.
    write(root_ / "placeholder", "");
    fs::rename(root_ / "placeholder", unfinished.path);
    write(dir_ / "unfinished.bin.wkdownload", "part of it");
    folder_->adopt_engine_files(unfinished, working_suffix);
    EXPECT_FALSE(folder_->discard(unfinished, working_suffix));
    EXPECT_TRUE(names().empty());

    // Adoption happens before any file replaces the reservation; files put at both names
    // afterwards are not the adopted ones, and discard leaves both.
    reserved_file other = reserve("other.bin");
    folder_->adopt_engine_files(other, working_suffix);
    write(root_ / "someone's", "someone's");
    fs::rename(root_ / "someone's", other.path);
    write(dir_ / "other.bin.wkdownload", "not the engine's");
    EXPECT_FALSE(folder_->discard(other, working_suffix));
    EXPECT_EQ(read(other.path), "someone's");
    EXPECT_EQ(read(dir_ / "other.bin.wkdownload"), "not the engine's");
}

} // namespace
} // namespace kelu::web
