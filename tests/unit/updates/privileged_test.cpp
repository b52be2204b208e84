// The privileged step called directly, with a test key and a stand-in for the running program.
// Some cases change owners and so need root (the continuous integration runs as root); they are
// skipped otherwise.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_archive.h"
#include "test_files.h"
#include "test_signing.h"
#include "updates/privileged.h"

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The same with each entry's inode, owner, mode and modification time, to see that nothing was
// replaced or touched. Folder times change when something is created in them and removed again;
// `folder_times` says whether that counts too.
std::map<std::string, std::string> identities_of(const fs::path& root, bool folder_times = true) {
    std::map<std::string, std::string> result;
    for (const auto& [name, content] : tree_of(root)) {
        struct stat info {};
        ::lstat((root / name).c_str(), &info);
        // Besides the content from tree_of, each entry records inode, owner and mode, so an entry
        // replaced by one with the same bytes still compares as different.
        result[name] = content + " #" + std::to_string(info.st_ino) + " " +
                       std::to_string(info.st_uid) + " " + std::to_string(info.st_mode);
        // Entries that are not folders keep their time either way; the refusal test passes false
        // for the whole root.
        if (folder_times || !S_ISDIR(info.st_mode)) {
            result[name] += " " + std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec);
        }
    }
    return result;
}

// Effective user id 0; tests that hand files to other users skip otherwise.
bool is_root() {
    return ::geteuid() == 0;
}

// Sorted, so the comparisons with fixed lists do not depend on directory order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat describes a link itself, not its target, and device plus inode name the running program
// regardless of its path.
program_identity identity_of(const fs::path& program) {
    struct stat info {};
    ::lstat(program.c_str(), &info);
    return {info.st_dev, info.st_ino, program.filename().string()};
}

// Key a is the one trusted in every scenario; key b is a second signer whose signatures must be
// refused.
const test_key key_a = make_test_key(1);
const test_key key_b = make_test_key(2);

// Tab-separated fields with the version last, for example signed_comment("0.2.0") ends in
// version:0.2.0; the step compares that value with the announced and running versions.
std::string signed_comment(std::string_view version) {
    return "timestamp:1700000000\tfile:kelu.tar.gz\tversion:" + std::string(version);
}

// Everything one call needs, built fresh for every test in a temporary root:
// <root>/apps/kelu is the installed bundle, its bin/kelu the "running program".
struct scenario {
    fs::path root;
    fs::path bundle;
    // Bundle path, announced version and Base64 signature, in the order SetUp fills them.
    update_request request;
    // The package bytes that get signed and handed to the step.
    std::string package;
    // Built-in public key, running version and the identity of the running program, in the order
    // SetUp fills them.
    privileged_trust trust;
};

class privileged_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "kelu-privileged-test-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, so name holds the created folder's path
        // afterwards.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        // The step refuses links anywhere in the path, so the root is given without any.
        s_.root = fs::canonical(name);
        fs::permissions(s_.root, fs::perms(0755));
        s_.bundle = s_.root / "apps" / "kelu";
        write(s_.bundle / "bin/kelu", "old program");
        write(s_.bundle / "lib/kelu-desktop/old.so", std::string(300, 'o'));
        // A relative link in the old bundle; the package replaces it with one that points to
        // new.so.
        fs::create_symlink("kelu-desktop/old.so", s_.bundle / "lib/current");
        // The old bundle as tree_of reports it, one of the two states the race test accepts at the
        // end.
        original_ = tree_of(s_.bundle);

        // 70000 bytes of a varying pattern, for example byte 20 is 260 % 256 = 4, so a
        // byte-for-byte comparison catches shifted or truncated content.
        std::string binary(70000, '\0');
        for (std::size_t i = 0; i < binary.size(); ++i) {
            binary[i] = static_cast<char>(i * 13 % 256);
        }
        // The package includes mode bits that must not survive: a 04755 helper, a 0664 file, a
        // 03777 folder and a 0666 file. The owner test expects them without setuid, setgid, sticky
        // or group and other write bits.
        s_.package = make_tar_gz(
            {folder_entry("kelu-0.2.0/"), file_entry("kelu-0.2.0/bin/kelu", binary, 0755),
             file_entry("kelu-0.2.0/bin/helper", "helper", 04755),
             file_entry("kelu-0.2.0/lib/kelu-desktop/new.so", std::string(300, 'n'), 0664),
             link_entry("kelu-0.2.0/lib/current", "kelu-desktop/new.so"),
             tar_entry{"kelu-0.2.0/share/cache", tar_entry::kind::folder, "", 03777},
             file_entry("kelu-0.2.0/share/notes", "zweite Fassung", 0666)});
        // What tree_of must report after a successful install. Folders show as <dir>, links as ->
        // target and files by content, and the package's top folder kelu-0.2.0 does not appear.
        new_tree_ = {{"bin", "<dir>"},
                     {"bin/kelu", binary},
                     {"bin/helper", "helper"},
                     {"lib", "<dir>"},
                     {"lib/kelu-desktop", "<dir>"},
                     {"lib/kelu-desktop/new.so", std::string(300, 'n')},
                     {"lib/current", "-> kelu-desktop/new.so"},
                     {"share", "<dir>"},
                     {"share/cache", "<dir>"},
                     {"share/notes", "zweite Fassung"}};
        // Signed by key a with version 0.2.0 in the trusted comment, matching the announced
        // version.
        s_.request = {s_.bundle.string(), "0.2.0",
                      signature_base64(key_a, s_.package, signed_comment("0.2.0"))};
        // The running version 0.1.0 is older than 0.2.0, and the program identity is that of the
        // bundle's own bin/kelu.
        s_.trust = {public_key_base64(key_a), "0.1.0", identity_of(s_.bundle / "bin/kelu")};
    }

    void TearDown() override {
        // An empty root means SetUp stopped before mkdtemp succeeded, so there is nothing to
        // remove.
        if (!s_.root.empty()) {
            ::chmod(s_.root.c_str(), 0755);
            // remove_all with an error code, so a leftover that cannot be removed does not throw
            // out of TearDown.
            std::error_code ignored;
            fs::remove_all(s_.root, ignored);
        }
    }

    // Every test goes through this call, so the request, package and trust can each be altered in
    // the scenario beforehand.
    std::expected<void, std::string> install(const scenario& s) {
        return install_update_privileged(s.request, bytes_of(s.package), s.trust);
    }

    // No working folder left anywhere under the root.
    void expect_no_working_folder() {
        for (const auto& item : fs::recursive_directory_iterator(s_.root)) {
            // Working folders are recognised by the kelu-update- prefix, the same prefix the
            // prepared folder in the first test carries.
            EXPECT_FALSE(item.path().filename().string().starts_with("kelu-update-"))
                << item.path();
        }
    }

    scenario s_;
    // The bundle before any install.
    tree original_;
    // The bundle expected after a successful install.
    tree new_tree_;
};

TEST_F(privileged_fixture, installs_the_signed_package_byte_for_byte_and_nothing_a_user_prepared) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to prepare files of another user";
    }
    // What the old protocol swapped in: a working folder of the invoking user beside the bundle,
    // holding their own "new" tree. Nothing names it any more, and nothing may take it.
    const fs::path prepared = s_.root / "apps" / "kelu-update-prepared";
    write(prepared / "new/bin/kelu", "a program of the user's choice");
    write(prepared / "new/bin/setuid-shell", "#!/bin/sh\n");
    fs::create_directory(prepared / "old");
    for (const auto& item : fs::recursive_directory_iterator(prepared)) {
        // lchown changes each entry itself, never a link's target; uid and gid 65534 stand for a
        // user other than root.
        ASSERT_EQ(::lchown(item.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::lchown(prepared.c_str(), 65534, 65534), 0);
    // Compared after the install: the prepared tree must not be moved, replaced or touched.
    const auto prepared_before = identities_of(prepared);

    auto result = install(s_);
    ASSERT_TRUE(result) << result.error();
    // The bundle equals the package's tree exactly, so neither setuid-shell nor the user's
    // bin/kelu got in.
    EXPECT_EQ(tree_of(s_.bundle), new_tree_);
    EXPECT_EQ(identities_of(prepared), prepared_before);
    for (const auto& item : fs::recursive_directory_iterator(s_.bundle)) {
        struct stat info {};
        ::lstat(item.path().c_str(), &info);
        // An entry owned by the other user would mean a prepared file was moved into the bundle.
        EXPECT_NE(info.st_uid, 65534u) << item.path();
    }
    // Only the bundle and the prepared folder remain in apps, so the step left no working folder
    // of its own there.
    EXPECT_EQ(names_in(s_.root / "apps"),
              (std::vector<std::string>{"kelu", "kelu-update-prepared"}));
}

TEST_F(privileged_fixture, new_tree_gets_the_bundles_owner_and_no_unsafe_mode_bits) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root to give the bundle to another owner";
    }
    // Arbitrary owner ids that the new tree must take over from the old bundle.
    ASSERT_EQ(::chown(s_.bundle.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(s_.bundle.c_str(), 0755), 0);
    auto result = install(s_);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(tree_of(s_.bundle), new_tree_);

    struct stat info {};
    ASSERT_EQ(::lstat(s_.bundle.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 5678u);
    EXPECT_GE(info.st_mtime, ::time(nullptr) - 60) << "the bundle's modification time is fresh";
    for (const auto& item : fs::recursive_directory_iterator(s_.bundle)) {
        ASSERT_EQ(::lstat(item.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 1234u) << item.path();
        EXPECT_EQ(info.st_gid, 5678u) << item.path();
        // Links are skipped because their mode bits carry no meaning on Linux.
        if (!S_ISLNK(info.st_mode)) {
            EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH), 0u)
                << item.path();
        }
    }
    // Worked examples: helper goes from 04755 to 0755 without setuid, and notes goes from 0666 to
    // 0644 without group and other write.
    EXPECT_EQ(::lstat((s_.bundle / "bin/helper").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(::lstat((s_.bundle / "share/notes").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // The link must stay a link rather than become the file it points to.
    EXPECT_TRUE(fs::is_symlink(s_.bundle / "lib/current"));
    expect_no_working_folder();
}

struct refusal_case {
    const char* name;
    // Alters the fresh scenario before the call. Anything it creates under the root becomes part
    // of the state that must survive.
    std::function<void(scenario&)> prepare;
    const char* error_part;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

class privileged_refuses : public privileged_fixture,
                           public ::testing::WithParamInterface<refusal_case> {};

TEST_P(privileged_refuses, and_leaves_the_bundle_and_everything_else_alone) {
    // prepare runs before the snapshots, so what it creates counts as state the refusal must keep.
    GetParam().prepare(s_);
    const auto bundle_before = tree_of(s_.bundle);
    // The whole root is compared, not only the bundle, so a refusal must leave every neighbouring
    // entry as it was.
    const auto root_before = identities_of(s_.root, false);
    auto result = install(s_);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(GetParam().error_part), std::string::npos) << result.error();
    EXPECT_EQ(tree_of(s_.bundle), bundle_before);
    EXPECT_EQ(identities_of(s_.root, false), root_before);
}

// Replaces only the signature, leaving the package and announced version as they are, so a case
// changes just the key or the signed comment.
void resign(scenario& s, const test_key& key, std::string_view comment) {
    s.request.signature = signature_base64(key, s.package, comment);
}

// Rows in order vary the package bytes, the signing key, the built-in key, the signed version
// against the announced and running ones, the identity of the running program, the form of the
// bundle path, and a package whose links lead out of the bundle.
INSTANTIATE_TEST_SUITE_P(
    table, privileged_refuses,
    ::testing::Values(
        refusal_case{"changed_package",
                     [](scenario& s) { s.package[s.package.size() / 2] ^= 0x20; },
                     "does not verify"},
        refusal_case{"signed_with_another_key",
                     [](scenario& s) { resign(s, key_b, signed_comment("0.2.0")); },
                     "key ids differ"},
        refusal_case{"signature_text_of_another_key_id",
                     [](scenario& s) {
                         // Key B's signature presented under key A's id.
                         test_key impostor = key_b;
                         // With the ids equal, the refusal has to come from the signature check,
                         // not from the id comparison.
                         impostor.id = key_a.id;
                         resign(s, impostor, signed_comment("0.2.0"));
                     },
                     "does not verify"},
        refusal_case{"no_built_in_key", [](scenario& s) { s.trust.public_key.clear(); },
                     "built-in update key"},
        refusal_case{
            "signed_version_missing",
            [](scenario& s) { resign(s, key_a, "timestamp:1700000000\tfile:kelu.tar.gz"); },
            "names no version"},
        refusal_case{"signed_version_other_than_announced",
                     [](scenario& s) { s.request.version = "0.3.0"; }, "signed for version 0.2.0"},
        refusal_case{"signed_version_equal_to_the_running_one",
                     [](scenario& s) {
                         // Signed and announced versions agree, so only the not-newer check
                         // against the running 0.1.0 can refuse.
                         resign(s, key_a, signed_comment("0.1.0"));
                         s.request.version = "0.1.0";
                     },
                     "not newer"},
        refusal_case{"signed_version_older_than_the_running_one",
                     [](scenario& s) {
                         // 0.0.9 is older than the running 0.1.0.
                         resign(s, key_a, signed_comment("0.0.9"));
                         s.request.version = "0.0.9";
                     },
                     "not newer"},
        refusal_case{"running_program_not_in_the_bundle",
                     [](scenario& s) {
                         // A file with the same content elsewhere: identity, not content, decides
                         // whether the running program belongs to the bundle.
                         write(s.root / "elsewhere/kelu", "old program");
                         s.trust.program = identity_of(s.root / "elsewhere/kelu");
                     },
                     "not the bundle of this program"},
        refusal_case{"bundles_program_is_a_link_to_the_running_one",
                     [](scenario& s) {
                         write(s.root / "elsewhere/kelu", "old program");
                         s.trust.program = identity_of(s.root / "elsewhere/kelu");
                         // The bundle's bin/kelu now leads to the running program, yet the step
                         // still refuses, so it looks at the bundle's entry itself rather than at
                         // what the entry points to.
                         fs::remove(s.bundle / "bin/kelu");
                         fs::create_symlink(s.root / "elsewhere/kelu", s.bundle / "bin/kelu");
                     },
                     "not the bundle of this program"},
        refusal_case{"link_in_the_bundle_path",
                     [](scenario& s) {
                         // The link is an ancestor of the bundle, not the bundle itself.
                         fs::create_directory_symlink(s.root / "apps", s.root / "link");
                         s.request.bundle = (s.root / "link/kelu").string();
                     },
                     "is a link or not a folder"},
        refusal_case{"bundle_itself_a_link",
                     [](scenario& s) {
                         // A relative link beside the bundle that names it.
                         fs::create_directory_symlink("kelu", s.root / "apps/kelu-link");
                         s.request.bundle = (s.root / "apps/kelu-link").string();
                     },
                     "is a link or not a folder"},
        refusal_case{
            "relative_bundle_path",
            [](scenario& s) { s.request.bundle = s.bundle.lexically_relative("/").string(); },
            "not absolute"},
        refusal_case{
            "dot_dot_in_the_bundle_path",
            [](scenario& s) { s.request.bundle = (s.root / "apps/../apps/kelu").string(); },
            "not in normal form"},
        refusal_case{"shared_folder_opt", [](scenario& s) { s.request.bundle = "/opt"; },
                     "shared folder"},
        refusal_case{"shared_folder_usr_local",
                     [](scenario& s) { s.request.bundle = "/usr/local/"; }, "shared folder"},
        refusal_case{"shared_folder_root", [](scenario& s) { s.request.bundle = "/"; },
                     "shared folder"},
        refusal_case{"package_with_a_link_escaping_through_a_link",
                     [](scenario& s) {
                         // up resolves three levels up from a/b/c, to the package's top folder.
                         // esc follows up and then five more levels up, well above the bundle.
                         // Each target alone is relative and does not start with a slash.
                         s.package = make_tar_gz(
                             {file_entry("kelu/bin/kelu", "new"), folder_entry("kelu/a/b/c"),
                              link_entry("kelu/a/b/c/up", "../../.."),
                              link_entry("kelu/a/b/c/esc", "up/../../../../../etc/passwd")});
                         // Re-signed, so the package verifies and only the link check can refuse
                         // it.
                         resign(s, key_a, signed_comment("0.2.0"));
                     },
                     "leads outside the bundle"}),
    [](const auto& info) { return std::string(info.param.name); });

// While the step runs, a second thread keeps renaming an ancestor of the bundle's folder away and
// putting a link to a decoy tree in its place, which holds a folder of the same name. Whatever the
// timing, only the real bundle may change: the decoy stays byte for byte, with the same files.
TEST_F(privileged_fixture, renamed_ancestors_never_redirect_the_installation) {
    const fs::path ancestor = s_.root / "ancestor";
    const fs::path moved = s_.root / "ancestor-real";
    const fs::path decoy = s_.root / "decoy";
    fs::create_directories(ancestor);
    // The bundle moves under ancestor, so swapping ancestor changes what its path leads to.
    fs::rename(s_.root / "apps", ancestor / "apps");
    s_.bundle = ancestor / "apps" / "kelu";
    s_.request.bundle = s_.bundle.string();
    // The decoy has the same relative layout, so an install that followed the link would find a
    // bin/kelu there to replace.
    write(decoy / "apps/kelu/bin/kelu", "decoy program");
    write(decoy / "apps/kelu/marker", "must stay");
    write(decoy / "apps/kelu/lib/deep/marker", "must stay too");
    write(decoy / "apps/other/keep", "keep");
    const auto decoy_before = identities_of(decoy);

    // Held open so that the real folder can be looked at whatever its name is at the moment.
    const int real = ::open(ancestor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(real, 0);
    std::atomic<bool> stop = false;
    // Swaps ancestor for a link to decoy and back again. stop is read only at the top of the loop,
    // so a pass that has started puts the real folder back before the thread ends.
    std::thread attacker([&] {
        while (!stop) {
            if (::rename(ancestor.c_str(), moved.c_str()) == 0) {
                ::symlink(decoy.c_str(), ancestor.c_str());
                std::this_thread::yield();
                ::unlink(ancestor.c_str());
                ::rename(moved.c_str(), ancestor.c_str());
            }
        }
    });
    int installed = 0;
    // trust.version stays 0.1.0, so every round is a valid update that may install again; how many
    // succeed depends on timing.
    for (int round = 0; round < 200; ++round) {
        struct stat program {};
        ASSERT_EQ(::fstatat(real, "apps/kelu/bin/kelu", &program, AT_SYMLINK_NOFOLLOW), 0);
        // Re-read each round through real, because a successful install gives bin/kelu a new
        // inode, and ancestor may be a link at that moment.
        s_.trust.program = {program.st_dev, program.st_ino, "kelu"};
        installed += install(s_).has_value() ? 1 : 0;
    }
    stop = true;
    attacker.join();
    ::close(real);
    // Removes a leftover link and moves ancestor-real back, so the checks below see the real
    // layout.
    if (fs::is_symlink(ancestor)) {
        fs::remove(ancestor);
    }
    if (fs::exists(moved)) {
        fs::rename(moved, ancestor);
    }
    // Stored in the test's XML output only; the count varies with timing and is not asserted.
    RecordProperty("installed", installed);

    EXPECT_EQ(identities_of(decoy), decoy_before);
    // No moved names or working folders are left around the bundle.
    EXPECT_EQ(names_in(s_.root), (std::vector<std::string>{"ancestor", "decoy"}));
    EXPECT_EQ(names_in(ancestor), (std::vector<std::string>{"apps"}));
    EXPECT_EQ(names_in(ancestor / "apps"), (std::vector<std::string>{"kelu"}));
    auto now = tree_of(s_.bundle);
    // The bundle must be either untouched or fully updated, never a mix of the two.
    EXPECT_TRUE(now == original_ || now == new_tree_);
}

TEST(privileged_package_input, is_read_to_its_end_within_the_limit) {
    // Sizes of zero, exactly at the limit and one byte over, with a small limit and with 3 << 20 =
    // 3145728 bytes; each size one byte over its limit must be refused with a larger than error.
    for (const auto& [size, limit, accepted] :
         std::vector<std::tuple<std::size_t, std::uint64_t, bool>>{
             {0, 10, true},
             {10, 10, true},
             {11, 10, false},
             {3 << 20, 3 << 20, true},
             {(3 << 20) + 1, 3 << 20, false}}) {
        // A socket, so that the writer learns of a reader that gave up without a SIGPIPE.
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        std::string sent(size, 'p');
        // A pattern repeating every 251 bytes, so lost, doubled or misplaced chunks change the
        // comparison.
        for (std::size_t i = 0; i < sent.size(); ++i) {
            sent[i] = static_cast<char>(i % 251);
        }
        std::thread writer([&] {
            std::size_t at = 0;
            while (at < sent.size()) {
                ssize_t n = ::send(ends[1], sent.data() + at, sent.size() - at, MSG_NOSIGNAL);
                if (n <= 0) {
                    break; // the reader gave up
                }
                at += static_cast<std::size_t>(n);
            }
            ::close(ends[1]);
        });
        auto read = read_package(ends[0], limit);
        ::close(ends[0]);
        // Joined after the reading end is closed, so a writer blocked on a full socket gets an
        // error and stops instead of waiting forever.
        writer.join();
        ASSERT_EQ(read.has_value(), accepted) << size;
        if (accepted) {
            // Accepted input must come back byte for byte, length included.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->data()), read->size()), sent);
        } else {
            EXPECT_NE(read.error().find("larger than"), std::string::npos) << read.error();
        }
    }
}

} // namespace
} // namespace kelu::updates
