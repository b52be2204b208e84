/*
 * Tests the bundle installer: install_package replacing an installed folder from a gzipped tar
 * package, its move fallback and rollback, escalation through pkexec to a privileged step,
 * recovery after a kill at each step, and removal of abandoned working folders. install_fixture
 * builds a temporary root holding apps/kelu and points TMPDIR at it, so any "kelu-update-" working
 * folder an installation leaves shows up in that root. failing() turns a map of swap steps to
 * errno values into an inject_failure hook. Derived fixtures put a copied privileged program and a
 * scripted pkexec in place. Table-driven suites then run cases through threads, fork, posix_spawn
 * or a SIGKILL at a chosen step, and compare the trees left behind.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_archive.h"
#include "test_files.h"
#include "test_signing.h"
#include "updates/install.h"
#include "updates/privileged.h"

// Declared here because run_with copies the test process's whole environment into the spawned
// child's envp before appending extra variables.
extern char** environ;

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A temporary root holding apps/kelu (the installed bundle) and serving as the temporary folder,
// so that working folders left behind can be seen.
class install_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp requires the trailing XXXXXX and rewrites those six characters in place, so the
        // template must sit in a writable buffer such as this string.
        std::string name = (fs::temp_directory_path() / "kelu-install-test-XXXXXX").string();
        // The returned pointer refers to name's buffer, which now holds the created folder's path.
        root_ = ::mkdtemp(name.data());
        // mkdtemp creates the folder with mode 0700; the tests widen it to 0755.
        fs::permissions(root_, fs::perms(0755));
        // The previous TMPDIR is kept, or nullopt when it was unset, so TearDown can restore it
        // exactly. Overwriting it makes the installer's temporary folder the test root, which is
        // where working_folders() looks.
        old_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR"))
                                            : std::nullopt;
        ::setenv("TMPDIR", root_.c_str(), 1);
        // The bundle has a program, a 300-byte library and a relative symlink lib/current, so tree
        // comparisons cover files, folders and link targets.
        bundle_ = root_ / "apps" / "kelu";
        write(bundle_ / "bin/kelu", "old program");
        write(bundle_ / "lib/kelu-desktop/old.so", std::string(300, 'o'));
        fs::create_symlink("kelu-desktop/old.so", bundle_ / "lib/current");
        // Captured only after the bundle is complete, so later checks compare against the exact
        // starting tree.
        original_ = tree_of(bundle_);
        // The tree tree_of is expected to return after a good installation: folders as "<dir>",
        // files as their contents and links as "-> target".
        new_tree_ = {{"bin", "<dir>"},
                     {"bin/kelu", "new program"},
                     {"lib", "<dir>"},
                     {"lib/kelu-desktop", "<dir>"},
                     {"lib/kelu-desktop/new.so", std::string(300, 'n')},
                     {"lib/current", "-> kelu-desktop/new.so"}};
        // The same layout under a top-level kelu/ folder, but with new.so in place of old.so and
        // lib/current pointing at it, so a half-applied package differs visibly from both trees.
        package_ =
            make_tar_gz({folder_entry("kelu/"), file_entry("kelu/bin/kelu", "new program", 0755),
                         file_entry("kelu/lib/kelu-desktop/new.so", std::string(300, 'n')),
                         link_entry("kelu/lib/current", "kelu-desktop/new.so")});
    }
    // TMPDIR is put back before the root is deleted, so no later code gets a temporary folder that
    // no longer exists.
    void TearDown() override {
        if (old_tmpdir_) {
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        // Removes the bundle, any "(previous version)" copy and any working folder left behind.
        fs::remove_all(root_);
    }

    // Lists the entries directly in root_ whose names start with "kelu-update-". Because TMPDIR
    // points at root_, an empty result means the installation removed its own working folder.
    std::vector<fs::path> working_folders() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(root_)) {
            if (item.path().filename().string().starts_with("kelu-update-")) {
                found.push_back(item.path());
            }
        }
        return found;
    }

    // Sorted names of everything in apps/, so a test can assert that only the bundle, plus any
    // expected sibling, is there. For example {"kelu"} shows that no "(previous version)" copy was
    // left.
    std::vector<std::string> apps() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_ / "apps")) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The hook returns the errno mapped to a step and 0 for any unmapped step. The map is captured
    // by value, so the hook stays valid after the argument is gone. For example, {{exchange,
    // EINVAL}} makes only the exchange step report EINVAL.
    static install_options failing(std::map<swap_step, int> failures) {
        install_options options;
        options.inject_failure = [failures](swap_step step) {
            auto it = failures.find(step);
            return it == failures.end() ? 0 : it->second;
        };
        return options;
    }

    fs::path root_;
    fs::path bundle_;
    tree original_;
    tree new_tree_;
    std::string package_;
    std::optional<std::string> old_tmpdir_;
};

TEST_F(install_fixture, good_package_replaces_the_bundle_and_the_old_one_is_gone) {
    // The inode is recorded before installing so it can be compared afterwards.
    struct stat before {};
    ::stat(bundle_.c_str(), &before);
    auto result = install_package(bundle_, bytes_of(package_));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
    struct stat after {};
    ::stat(bundle_.c_str(), &after);
    // A different inode shows that another directory now stands at the bundle path, rather than
    // the old one having been rewritten in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    // Allows up to 60 seconds between the installation and this check.
    EXPECT_GE(after.st_mtime, ::time(nullptr) - 60) << "the bundle's modification time is fresh";
}

// The test uses EINVAL from the exchange to mean the file system cannot exchange two names. The
// installer must then reach the same end by moves: the new tree, only "kelu" in apps, and no
// working folder.
TEST_F(install_fixture, fallback_moves_when_the_file_system_cannot_exchange) {
    auto result =
        install_package(bundle_, bytes_of(package_), failing({{swap_step::exchange, EINVAL}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
}

TEST_F(install_fixture, failures_before_the_swap_leave_the_bundle_untouched) {
    // The first four packages are broken in themselves: not gzip at all, cut 20 bytes short, an
    // entry climbing out with "../..", and a character device entry. The last is the good package,
    // refused only by the injected EBUSY.
    const std::vector<std::pair<const char*, std::string>> packages = {
        {"garbage", "not a package"},
        {"truncated", package_.substr(0, package_.size() - 20)},
        {"escaping entry",
         make_tar_gz({file_entry("kelu/bin/kelu", "x"), file_entry("kelu/../../evil", "x")})},
        {"device", make_tar_gz({tar_entry{"kelu/dev", tar_entry::kind::char_device, "", 0600}})},
        {"exchange refused", package_},
    };
    for (const auto& [name, package] : packages) {
        // Every case runs with the same EBUSY injection. After each failure the bundle, apps/ and
        // the temporary root must all look as they did before.
        auto options = failing({{swap_step::exchange, EBUSY}});
        auto result = install_package(bundle_, bytes_of(package), options);
        EXPECT_FALSE(result) << name;
        EXPECT_EQ(tree_of(bundle_), original_) << name;
        EXPECT_EQ(apps(), std::vector<std::string>{"kelu"}) << name;
        EXPECT_TRUE(working_folders().empty()) << name;
    }
}

// EINVAL forces the move fallback, and EIO then fails moving the new bundle in. The test expects
// the old bundle back under its own name, byte for byte.
TEST_F(install_fixture, failed_move_in_puts_the_current_bundle_back) {
    auto result =
        install_package(bundle_, bytes_of(package_),
                        failing({{swap_step::exchange, EINVAL}, {swap_step::move_in, EIO}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
}

// When moving back also fails, the old bundle must still exist beside it as "kelu (previous
// version)". The error must name that place so a person can find it, and apps/kelu itself is gone.
TEST_F(install_fixture, failure_after_the_move_aside_keeps_the_previous_version) {
    auto result = install_package(bundle_, bytes_of(package_),
                                  failing({{swap_step::exchange, EINVAL},
                                           {swap_step::move_in, EIO},
                                           {swap_step::move_back, EIO}}));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("kelu (previous version)"), std::string::npos) << result.error();
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu (previous version)"});
    EXPECT_EQ(tree_of(root_ / "apps" / "kelu (previous version)"), original_);
    EXPECT_TRUE(working_folders().empty());
}

// Same failures, but the rescue name is already taken. The expected result is that neither copy is
// lost.
TEST_F(install_fixture, old_bundle_that_cannot_be_placed_anywhere_stays_in_the_working_folder) {
    // Something already has the rescue name: it is not replaced, and the old bundle is not deleted.
    write(root_ / "apps" / "kelu (previous version)" / "mine", "keep me");
    auto result = install_package(bundle_, bytes_of(package_),
                                  failing({{swap_step::exchange, EINVAL},
                                           {swap_step::move_in, EIO},
                                           {swap_step::move_back, EIO}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(read(root_ / "apps" / "kelu (previous version)" / "mine"), "keep me");
    auto left = working_folders();
    ASSERT_EQ(left.size(), 1u);
    // The old bundle is expected at old/kelu inside the one working folder that remains.
    EXPECT_EQ(tree_of(left[0] / "old" / "kelu"), original_);
}

TEST_F(install_fixture, refused_permission_asks_pkexec_and_its_refusal_is_a_failure) {
    // Skipped rather than failed where pkexec is not installed at this path.
    if (!fs::exists("/usr/bin/pkexec")) {
        GTEST_SKIP() << "pkexec is not installed";
    }
    // Without a polkit authority pkexec answers 127 itself; where one exists and authorises,
    // /bin/false stands in for the privileged mode and fails, so the outcome is a failure either
    // way.
    auto options = failing({{swap_step::exchange, EACCES}});
    // /bin/false exits with status 1 whatever it is given.
    options.privileged_program = "/bin/false";
    auto result = install_package(bundle_, bytes_of(package_), options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().find("administrator") != std::string::npos ||
                result.error().find("privileged installation failed") != std::string::npos)
        << result.error();
    // Whichever message comes back, the bundle and the temporary root must be as before.
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_TRUE(working_folders().empty());
}

TEST_F(install_fixture, waits_while_another_process_holds_the_bundle_lock) {
    // from_child carries the child's report ('L' locked, 'E' flock failed); to_child carries the
    // byte that releases it.
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // flock on a directory descriptor; the lock belongs to this open file description and is
        // dropped when the child exits.
        int folder = ::open(bundle_.c_str(), O_RDONLY | O_DIRECTORY);
        // Reporting 'E' makes the parent's assertion fail at once instead of racing an unlocked
        // bundle.
        char byte = ::flock(folder, LOCK_EX) == 0 ? 'L' : 'E';
        (void)!::write(from_child[1], &byte, 1);
        (void)!::read(to_child[0], &byte, 1); // hold the lock until told to go
        ::_exit(0);
    }
    char locked = 0;
    // This blocking read guarantees the lock is held before the installation thread starts.
    ASSERT_EQ(::read(from_child[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'L');

    auto installing = std::async(std::launch::async,
                                 [&] { return install_package(bundle_, bytes_of(package_)); });
    // No result within 500 ms is taken to mean the installer is waiting for the lock, and the
    // bundle must still be untouched at that point.
    EXPECT_EQ(installing.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(tree_of(bundle_), original_);

    char go = 'g';
    // The byte wakes the child, which exits and drops the lock. waitpid reaps it before the
    // installation's result is collected.
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Blocks until the installation, now able to take the lock, completes.
    auto result = installing.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    // The parent never closed the ends it did not use, so all four descriptors are closed here.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        ::close(fd);
    }
}

// Two installations of the same package run at once on separate threads. Both must succeed and
// leave exactly one bundle with the new tree and no working folder.
TEST_F(install_fixture, two_installations_at_once_both_finish_with_the_new_bundle) {
    auto first = std::async(std::launch::async,
                            [&] { return install_package(bundle_, bytes_of(package_)); });
    auto second = std::async(std::launch::async,
                             [&] { return install_package(bundle_, bytes_of(package_)); });
    auto a = first.get();
    auto b = second.get();
    EXPECT_TRUE(a) << a.error();
    EXPECT_TRUE(b) << b.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
}

// previous_version_name returns only a file name, not a path. It inserts " (previous version)"
// before an extension such as ".app". The "kelu-desktop" case shows that a hyphen does not start
// an extension.
TEST(install_names, previous_version_goes_before_the_extension) {
    EXPECT_EQ(previous_version_name("/Applications/KELU.app"), "KELU (previous version).app");
    EXPECT_EQ(previous_version_name("/opt/kelu"), "kelu (previous version)");
    EXPECT_EQ(previous_version_name("/opt/kelu-desktop"), "kelu-desktop (previous version)");
}

// The root, system prefixes (with or without a trailing slash), /home and ~/.local are all refused
// as bundle paths, while a folder named for the app under any of them is accepted. HOME itself is
// checked only when it is set.
TEST(install_names, shared_folders_are_never_bundles) {
    for (const char* shared :
         {"/", "/usr", "/usr/local", "/usr/local/", "/opt", "/home", "/home/someone/.local"}) {
        EXPECT_TRUE(is_shared_folder(shared)) << shared;
    }
    for (const char* own : {"/opt/kelu", "/home/someone/apps/kelu", "/usr/local/kelu"}) {
        EXPECT_FALSE(is_shared_folder(own)) << own;
    }
    if (const char* home = std::getenv("HOME")) {
        EXPECT_TRUE(is_shared_folder(home));
    }
}

// A package far larger than a socket's buffer, so that writing it blocks until the other side
// reads or goes away.
std::string large_package() {
    // 8 << 20 is 8 × 1,048,576 = 8,388,608 bytes.
    std::string noise(8 << 20, '\0');
    // State for an xorshift32 generator; any nonzero seed works, since a state of zero would stay
    // zero.
    std::uint32_t state = 2463534242u;
    // Shifts 13, 17 and 5 make an xorshift32 step, and each byte takes the state's low 8 bits. The
    // noise hardly compresses, so the gzipped package stays near 8 MiB.
    for (auto& byte : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return make_tar_gz(
        {file_entry("kelu/bin/kelu", "new program", 0755), file_entry("kelu/share/noise", noise)});
}

void write_program(const fs::path& path, const std::string& script) {
    // The script is written and then made executable (0755) so it can be run as a program.
    write(path, script);
    fs::permissions(path, fs::perms(0755));
}

// One row of the pkexec table: the test-name suffix, the script body, and a substring expected in
// the error.
struct pkexec_case {
    const char* name;
    const char* script; // the stand-in for pkexec, which exits without reading anything
    const char* error_part;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const pkexec_case& c, std::ostream* os) {
    *os << c.name;
}

class pkexec_outcome : public install_fixture, public ::testing::WithParamInterface<pkexec_case> {};

// The package goes to pkexec's standard input; pkexec quitting without reading it must end in a
// failure, not in a SIGPIPE that would kill the whole program.
TEST_P(pkexec_outcome, is_a_failure_and_a_quitting_reader_does_not_kill_the_program) {
    // The script is placed in the test root and its path is passed in options.pkexec.
    write_program(root_ / "pkexec", GetParam().script);
    // EACCES on the exchange makes the installer take the pkexec route.
    auto options = failing({{swap_step::exchange, EACCES}});
    options.pkexec = root_ / "pkexec";
    // The scripts exit without looking at their arguments, so these values only need to be
    // present.
    options.version = "0.2.0";
    options.signature = "c2lnbmF0dXJl";
    // 8 MiB cannot all be buffered in the child's standard input, so writing it runs into the
    // script's exit.
    auto result = install_package(bundle_, bytes_of(large_package()), options);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(GetParam().error_part), std::string::npos) << result.error();
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_TRUE(working_folders().empty());
}

// Exit codes 126 and 127 are expected to be reported as an authorisation problem, and any other
// nonzero code (here 1) as a failed privileged installation. The last argument names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    table, pkexec_outcome,
    ::testing::Values(pkexec_case{"not_authorised", "#!/bin/sh\nexit 126\n", "authorisation"},
                      pkexec_case{"cancelled", "#!/bin/sh\nexit 127\n", "authorisation"},
                      pkexec_case{"step_failed", "#!/bin/sh\nexit 1\n",
                                  "privileged installation failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The privileged step as its own process, run as the installed program would be by pkexec: a copy
// of a stand-in for main (which trusts the test key "a" and runs as 0.1.0) in the bundle's bin/.
class privileged_step_fixture : public install_fixture {
protected:
    void SetUp() override {
        install_fixture::SetUp();
        // KELU_PRIVILEGED_TOOL is a path given at build time. Copying it over bin/kelu lets pkexec
        // run the privileged step from the bundle itself.
        fs::copy_file(KELU_PRIVILEGED_TOOL, bundle_ / "bin/kelu",
                      fs::copy_options::overwrite_existing);
        fs::permissions(bundle_ / "bin/kelu", fs::perms(0755));
        // Recaptured because bin/kelu now holds the copied program instead of "old program".
        original_ = tree_of(bundle_);
        // A sibling app; checking it afterwards shows the privileged step touched nothing outside
        // the named bundle.
        write(root_ / "apps/other/keep", "k");
        // The signature covers the package bytes together with a timestamp and version line,
        // signed with test key 1. The refusal cases sign with key 2 and expect refusal.
        signature_ =
            signature_base64(make_test_key(1), package_, "timestamp:1700000000\tversion:0.2.0");
        // pkexec as far as these tests need it: the program and its arguments, run as they are.
        write_program(root_ / "pkexec",
                      "#!/bin/sh\n[ \"$1\" = --disable-internal-agent ] || exit 99\nshift\n"
                      "exec \"$@\"\n");
    }

    install_options through_pkexec() {
        // EACCES forces escalation, and the program, version and signature are the ones the
        // privileged step checks.
        auto options = failing({{swap_step::exchange, EACCES}});
        options.pkexec = root_ / "pkexec";
        options.privileged_program = bundle_ / "bin/kelu";
        options.version = "0.2.0";
        options.signature = signature_;
        return options;
    }

    // Runs the copy in the bundle with these arguments after the flag, the package as input and
    // these variables added to its environment; returns its wait status.
    int run_with(std::vector<std::string> args, const std::string& input,
                 std::vector<std::string> variables) {
        // The input is written to a file that the child opens as descriptor 0, so it reads the
        // whole package without the parent having to feed a pipe.
        write(root_ / "input", input);
        // argv[0] is the program path, then install_update_flag, then the given arguments. For
        // example {bundle, "0.2.0", sig} spawns "<bundle>/bin/kelu <flag> <bundle> 0.2.0 <sig>".
        args.insert(args.begin(),
                    {(bundle_ / "bin/kelu").string(), std::string(install_update_flag)});
        // These pointers refer into args' strings, which stay alive until posix_spawn has returned
        // because args is a local copy.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // The child inherits the whole current environment, and the extra variables are appended
        // after it.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            envp.push_back(*variable);
        }
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opens the input file read-only as descriptor 0 in the child only; the parent's standard
        // input is unchanged.
        posix_spawn_file_actions_addopen(&actions, 0, (root_ / "input").c_str(), O_RDONLY, 0);
        pid_t child = 0;
        // posix_spawn returns an error number instead of setting errno. Any nonzero value means no
        // child ran, and it is reported as -1.
        int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Removed only after the child has finished, so the next run starts without a stale input
        // file.
        fs::remove(root_ / "input");
        return status;
    }

    // The same without extra variables; returns the exit status, or -1 when it did not exit.
    int run(std::vector<std::string> args, const std::string& input) {
        const int status = run_with(std::move(args), input, {});
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string signature_;
};

TEST_F(privileged_step_fixture, pkexec_runs_the_step_which_installs_the_package_it_was_given) {
    // The full path: injected EACCES, then the scripted pkexec, then the copied program, which
    // installs the package from its standard input. "other" must still be there afterwards.
    auto result = install_package(bundle_, bytes_of(package_), through_pkexec());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_EQ(apps(), (std::vector<std::string>{"kelu", "other"}));
    EXPECT_TRUE(working_folders().empty());
}

TEST_F(privileged_step_fixture, the_steps_own_refusal_is_a_failure) {
    auto options = through_pkexec();
    // The version no longer matches the signed metadata, so the step must refuse. The installer is
    // expected to report that as a failed privileged installation and leave everything as it was.
    options.version = "0.3.0"; // the package was signed as 0.2.0
    auto result = install_package(bundle_, bytes_of(package_), options);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("privileged installation failed"), std::string::npos)
        << result.error();
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_EQ(apps(), (std::vector<std::string>{"kelu", "other"}));
    EXPECT_TRUE(working_folders().empty());
}

// A refusal row: a name, and a function returning the arguments after the flag and the standard
// input for the program.
struct refusal_case {
    const char* name;
    // Changes the setup and gives the arguments after the flag and the input.
    std::function<std::pair<std::vector<std::string>, std::string>(
        const fs::path& root, const fs::path& bundle, const std::string& package,
        const std::string& signature)>
        prepare;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

class privileged_step_refuses : public privileged_step_fixture,
                                public ::testing::WithParamInterface<refusal_case> {};

TEST_P(privileged_step_refuses, arguments_and_input_beyond_a_verified_newer_package) {
    // Each case calls the privileged program directly with its own arguments and input. It must
    // exit nonzero and change neither the bundle nor the sibling.
    auto [args, input] = GetParam().prepare(root_, bundle_, package_, signature_);
    EXPECT_NE(run(args, input), 0);
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_EQ(read(root_ / "apps/other/keep"), "k");
    EXPECT_EQ(apps(), (std::vector<std::string>{"kelu", "other"}));
}

using args_input = std::pair<std::vector<std::string>, std::string>;

INSTANTIATE_TEST_SUITE_P(
    table, privileged_step_refuses,
    ::testing::Values(
        refusal_case{
            "another_bundle",
            [](auto& root, auto&, auto& package, auto& signature) {
                // A correctly signed package, but aimed at the sibling folder instead of the
                // bundle the program runs from.
                return args_input{{(root / "apps/other").string(), "0.2.0", signature}, package};
            }},
        refusal_case{"relative_bundle",
                     [](auto&, auto&, auto& package, auto& signature) {
                         // A relative bundle path, which does not start from the root.
                         return args_input{{"apps/kelu", "0.2.0", signature}, package};
                     }},
        refusal_case{"other_package_than_signed",
                     [](auto&, auto& bundle, auto&, auto& signature) {
                         // The signature is for package_, but the input is a different package.
                         return args_input{
                             {bundle.string(), "0.2.0", signature},
                             make_tar_gz({file_entry("kelu/bin/kelu", "a program of my own")})};
                     }},
        refusal_case{"signed_with_another_key",
                     [](auto&, auto& bundle, auto& package, auto&) {
                         // The right package and metadata, signed with test key 2 instead of 1.
                         return args_input{
                             {bundle.string(), "0.2.0",
                              signature_base64(make_test_key(2), package,
                                               "timestamp:1700000000\tversion:0.2.0")},
                             package};
                     }},
        refusal_case{"no_input",
                     [](auto&, auto& bundle, auto&, auto& signature) {
                         // Correct arguments but an empty standard input.
                         return args_input{{bundle.string(), "0.2.0", signature}, ""};
                     }},
        refusal_case{"two_arguments",
                     [](auto&, auto& bundle, auto& package, auto&) {
                         // The signature argument is missing.
                         return args_input{{bundle.string(), "0.2.0"}, package};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Installations stopped after each step
// -------------------------------------------------------

// What an installation stopped right after a step leaves in the bundle's place.
enum class left_in_place { old_bundle, new_bundle, nothing };

// One stop row: the step at which the run is killed, whether exchange is available, and what is
// expected at and beside the bundle path.
struct stop_case {
    const char* name;
    install_step step;
    bool exchange; // whether the file system can exchange two names
    left_in_place left;
    bool previous_version_left; // the old bundle lies beside as "kelu (previous version)"
};

void PrintTo(const stop_case& c, std::ostream* os) {
    *os << c.name;
}

// What lies in the bundle's place and beside it after the stop.
void expect_left(const stop_case& c, const fs::path& bundle, const tree& old_tree,
                 const tree& fresh_tree) {
    // Checks what stands at the bundle path after the stop.
    switch (c.left) {
    case left_in_place::old_bundle:
        EXPECT_EQ(tree_of(bundle), old_tree);
        break;
    case left_in_place::new_bundle:
        EXPECT_EQ(tree_of(bundle), fresh_tree);
        break;
    case left_in_place::nothing:
        // symlink_status is used so that even a dangling link at the bundle path would count as
        // something being there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(bundle)));
        break;
    }
    // previous_version_name gives only a name, so it is joined to the bundle's parent folder.
    const fs::path previous = bundle.parent_path() / previous_version_name(bundle);
    // ASSERT stops here when the expected presence differs, so tree_of is never called on a folder
    // that is not there.
    ASSERT_EQ(fs::exists(previous), c.previous_version_left);
    if (c.previous_version_left) {
        EXPECT_EQ(tree_of(previous), old_tree);
    }
}

class stopped_installation : public install_fixture,
                             public ::testing::WithParamInterface<stop_case> {
protected:
    install_options on_this_file_system() const {
        // When exchange is available the default options are used; otherwise EINVAL on the
        // exchange forces the move path.
        return GetParam().exchange ? install_options{} : failing({{swap_step::exchange, EINVAL}});
    }
};

// Killed at any step, as a crash or a power cut would stop it, the installation leaves the old
// bundle or the new one in place, byte for byte; only a file system without exchange has a moment
// with neither, and then the old one lies beside it whole. The next installation succeeds and
// removes the working folder the stopped one left.
TEST_P(stopped_installation, leaves_a_whole_bundle_and_the_next_one_cleans_up) {
    const stop_case& c = GetParam();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto options = on_this_file_system();
        // SIGKILL cannot be caught or handled, so nothing in the installer gets to clean up, as
        // after a crash. The reference capture of c is valid because the forked child has its own
        // copy of the memory.
        options.reached = [&](install_step step) {
            if (step == c.step) {
                std::raise(SIGKILL);
            }
        };
        ::_exit(install_package(bundle_, bytes_of(package_), options) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Anything other than death by SIGKILL means the hook never fired at the chosen step.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was not reached";
    expect_left(GetParam(), bundle_, original_, new_tree_);
    // Every stop except after finished is expected to leave exactly one working folder.
    EXPECT_EQ(working_folders().size(), c.step == install_step::finished ? 0u : 1u);

    std::vector<std::string> kept = {"kelu"};
    // When nothing stands at the bundle path, the test renames the previous version back before
    // installing again. Otherwise a leftover previous version must survive the next installation,
    // so it is added to the expected list for apps().
    if (c.left == left_in_place::nothing) {
        fs::rename(root_ / "apps" / "kelu (previous version)", bundle_); // as a person would
    } else if (c.previous_version_left) {
        kept.push_back("kelu (previous version)");
    }
    // The next installation runs in the same file-system mode and must succeed, leaving the new
    // tree and removing the stopped run's working folder.
    auto again = install_package(bundle_, bytes_of(package_), on_this_file_system());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_TRUE(working_folders().empty());
    EXPECT_EQ(apps(), kept);
}

// With exchange, stops up to unpacked leave the old bundle and stops from exchanged on leave the
// new one. Without exchange, moved_aside leaves nothing in place with the previous version beside
// it, moved_in leaves both, and from retired on only the new bundle remains.
INSTANTIATE_TEST_SUITE_P(
    table, stopped_installation,
    ::testing::Values(
        stop_case{"working_folder", install_step::working_folder, true, left_in_place::old_bundle,
                  false},
        stop_case{"unpacked", install_step::unpacked, true, left_in_place::old_bundle, false},
        stop_case{"exchanged", install_step::exchanged, true, left_in_place::new_bundle, false},
        stop_case{"old_removed", install_step::old_removed, true, left_in_place::new_bundle, false},
        stop_case{"finished", install_step::finished, true, left_in_place::new_bundle, false},
        stop_case{"unpacked_without_exchange", install_step::unpacked, false,
                  left_in_place::old_bundle, false},
        stop_case{"moved_aside", install_step::moved_aside, false, left_in_place::nothing, true},
        stop_case{"moved_in", install_step::moved_in, false, left_in_place::new_bundle, true},
        stop_case{"retired", install_step::retired, false, left_in_place::new_bundle, false},
        stop_case{"old_removed_without_exchange", install_step::old_removed, false,
                  left_in_place::new_bundle, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The privileged step stopped the same way, as root in a temporary tree when the tests run as
// root: its package holds the stand-in program itself, so that the next step can run from the
// bundle whichever version it holds.
class stopped_privileged_step : public privileged_step_fixture,
                                public ::testing::WithParamInterface<stop_case> {
protected:
    void SetUp() override {
        privileged_step_fixture::SetUp();
        // The package is rebuilt so that bin/kelu holds the privileged program, new_tree_ is
        // updated to match, and the signature is redone over the new bytes.
        const std::string program = read(KELU_PRIVILEGED_TOOL);
        package_ = make_tar_gz({folder_entry("kelu/"), file_entry("kelu/bin/kelu", program, 0755),
                                file_entry("kelu/lib/kelu-desktop/new.so", std::string(300, 'n')),
                                link_entry("kelu/lib/current", "kelu-desktop/new.so")});
        new_tree_["bin/kelu"] = program;
        signature_ =
            signature_base64(make_test_key(1), package_, "timestamp:1700000000\tversion:0.2.0");
    }

    // The privileged step's working folder is looked for among the apps/ entries, beside the
    // bundle, rather than in TMPDIR.
    std::vector<std::string> beside_the_bundle() const {
        std::vector<std::string> found;
        for (const auto& name : apps()) {
            if (name.starts_with("kelu-update-")) {
                found.push_back(name);
            }
        }
        return found;
    }
};

TEST_P(stopped_privileged_step, leaves_a_whole_bundle_and_the_next_one_cleans_up) {
    const std::vector<std::string> args = {bundle_.string(), "0.2.0", signature_};
    // KELU_TEST_STOP_AFTER carries the step's numeric enumerator value to the spawned program; the
    // run must end by SIGKILL.
    const int status =
        run_with(args, package_,
                 {"KELU_TEST_STOP_AFTER=" + std::to_string(static_cast<int>(GetParam().step))});
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the step was not reached";
    expect_left(GetParam(), bundle_, original_, new_tree_);
    // One working folder is expected beside the bundle, except after finished.
    EXPECT_EQ(beside_the_bundle().size(), GetParam().step == install_step::finished ? 0u : 1u);

    // The same arguments without the stop variable must succeed, install the new tree and clear
    // the folder beside the bundle, with the sibling still there.
    EXPECT_EQ(run(args, package_), 0);
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_TRUE(beside_the_bundle().empty());
    EXPECT_EQ(apps(), (std::vector<std::string>{"kelu", "other"}));
}

// Every row in this table has exchange set to true.
INSTANTIATE_TEST_SUITE_P(
    table, stopped_privileged_step,
    ::testing::Values(
        stop_case{"working_folder", install_step::working_folder, true, left_in_place::old_bundle,
                  false},
        stop_case{"unpacked", install_step::unpacked, true, left_in_place::old_bundle, false},
        stop_case{"exchanged", install_step::exchanged, true, left_in_place::new_bundle, false},
        stop_case{"old_removed", install_step::old_removed, true, left_in_place::new_bundle, false},
        stop_case{"finished", install_step::finished, true, left_in_place::new_bundle, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Which working folders a later installation removes
// ------------------------------------------

constexpr const char* work_name = "kelu-update-0123456789abcdef";

// A cleanup row: how to prepare the folder, whether the checked name must be gone afterwards,
// whether root is needed, and which name to check.
struct abandoned_case {
    const char* name;
    // Prepares `work_name` (or something of that name) in the folder; may return a descriptor
    // to hold while the folders are removed.
    std::function<unique_fd(const fs::path& folder, const fs::path& elsewhere)> prepare;
    bool removed;
    bool needs_root = false;
    // Rows that rename the folder override this with the new name.
    const char* checked = work_name; // the name that must be gone, or still there
};

void PrintTo(const abandoned_case& c, std::ostream* os) {
    *os << c.name;
}

void make_private(const fs::path& path) {
    // 0700 leaves the folder open only to its owner; the open_to_others row widens it to 0755 and
    // expects it to be kept.
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0700));
}

// A working folder as an installation stopped after unpacking leaves it.
unique_fd abandoned_after_unpacking(const fs::path& folder, const fs::path&) {
    // Leaves new/bin/kelu holding the program and an empty old/ folder, with no bundle set aside.
    make_private(folder / work_name);
    write(folder / work_name / "new/bin/kelu", "new program");
    fs::create_directory(folder / work_name / "old");
    // An empty unique_fd means nothing is held while the cleanup runs.
    return unique_fd{};
}

class abandoned_work_folders : public install_fixture,
                               public ::testing::WithParamInterface<abandoned_case> {};

TEST_P(abandoned_work_folders, only_this_users_unused_ones_go_and_no_link_is_followed) {
    // Only the another_users row needs root, to change file owners.
    if (GetParam().needs_root && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a folder of another user";
    }
    const fs::path folder = root_ / "place";
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(folder);
    // A file outside the folder; its tree is compared afterwards to show that no link led the
    // cleanup there.
    write(elsewhere / "new/keep", "k");
    const tree elsewhere_before = tree_of(elsewhere);
    // Kept until the end of the test, so a lock taken by prepare lasts through the cleanup.
    unique_fd held = GetParam().prepare(folder, elsewhere);

    // remove_abandoned_work_folders takes a descriptor of the folder, not a path.
    unique_fd place(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    remove_abandoned_work_folders(place.get());
    // The checked name must be absent exactly when removed is true; symlink_status counts a link
    // by itself, not by its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / GetParam().checked)), !GetParam().removed);
    EXPECT_EQ(tree_of(elsewhere), elsewhere_before);
}

INSTANTIATE_TEST_SUITE_P(
    table, abandoned_work_folders,
    ::testing::Values(
        abandoned_case{"stopped_after_unpacking", abandoned_after_unpacking, true},
        abandoned_case{"stopped_after_the_exchange",
                       [](const fs::path& folder, const fs::path&) {
                           make_private(folder / work_name);
                           fs::create_directory(folder / work_name / "old");
                           write(folder / work_name / "new/bin/kelu", "old program");
                           // Stopped after the exchange, new/ holds the old bundle's contents,
                           // here including a relative link, and is still expected to be removed.
                           fs::create_symlink("bin/kelu", folder / work_name / "new/current");
                           return unique_fd{};
                       },
                       true},
        abandoned_case{"with_folders_closed_to_their_owner",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // ro (0500) cannot be written and bin (0) cannot even be listed, yet
                           // the owner's abandoned folder is still expected to be removed.
                           write(folder / work_name / "new/ro/f", "x");
                           fs::permissions(folder / work_name / "new/ro", fs::perms(0500));
                           fs::permissions(folder / work_name / "new/bin", fs::perms(0));
                           return unique_fd{};
                       },
                       true},
        abandoned_case{"in_use",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // An exclusive flock on the working folder marks it as in use, and it
                           // is expected to be kept.
                           unique_fd lock(::open((folder / work_name).c_str(),
                                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                           EXPECT_EQ(::flock(lock.get(), LOCK_EX), 0);
                           return lock;
                       },
                       false},
        abandoned_case{"holding_a_bundle_set_aside",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // old/kelu holds a bundle set aside, the only copy, so the folder must
                           // stay.
                           write(folder / work_name / "old/kelu/bin/kelu", "the only copy");
                           return unique_fd{};
                       },
                       false},
        abandoned_case{"holding_something_else",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // A file the installer does not create, so the folder must stay.
                           write(folder / work_name / "notes", "mine");
                           return unique_fd{};
                       },
                       false},
        abandoned_case{"a_link_to_a_folder",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           // elsewhere is made 0700 so it looks like a private working folder. The
                           // working folder's name is a link to it, and neither the link nor its
                           // target may be removed.
                           fs::permissions(elsewhere, fs::perms(0700));
                           fs::create_directory_symlink(elsewhere, folder / work_name);
                           return unique_fd{};
                       },
                       false},
        abandoned_case{"open_to_others",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // The same folder, but readable and enterable by others, must be kept.
                           fs::permissions(folder / work_name, fs::perms(0755));
                           return unique_fd{};
                       },
                       false},
        abandoned_case{"another_users",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // lchown changes the owner of links themselves rather than their
                           // targets, and the recursive iterator does not descend through
                           // directory links by default. Every entry and then the folder itself
                           // end up owned by uid and gid 65534.
                           for (const auto& item :
                                fs::recursive_directory_iterator(folder / work_name)) {
                               EXPECT_EQ(::lchown(item.path().c_str(), 65534, 65534), 0);
                           }
                           EXPECT_EQ(::lchown((folder / work_name).c_str(), 65534, 65534), 0);
                           return unique_fd{};
                       },
                       false, true},
        abandoned_case{"another_name",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // The same name with upper-case hex digits must be left alone.
                           fs::rename(folder / work_name, folder / "kelu-update-0123456789ABCDEF");
                           return unique_fd{};
                       },
                       false, false, "kelu-update-0123456789ABCDEF"},
        abandoned_case{"a_shorter_name",
                       [](const fs::path& folder, const fs::path& elsewhere) {
                           abandoned_after_unpacking(folder, elsewhere);
                           // A name with fewer characters after the prefix must be left alone too.
                           fs::rename(folder / work_name, folder / "kelu-update-0123");
                           return unique_fd{};
                       },
                       false, false, "kelu-update-0123"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
