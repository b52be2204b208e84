#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
#include "updates/install.h"

extern char** environ;

namespace kelu::updates {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tree = std::map<std::string, std::string>;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every entry under a folder: files by content, links by target, folders as "<dir>".
tree tree_of(const fs::path& root) {
    tree result;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        auto name = item.path().lexically_relative(root).string();
        if (item.is_symlink()) {
            result[name] = "-> " + fs::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            result[name] = "<dir>";
        } else {
            result[name] = read(item.path());
        }
    }
    return result;
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A temporary root holding apps/kelu (the installed bundle) and serving as the temporary folder,
// so that working folders left behind can be seen.
class install_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "kelu-install-test-XXXXXX").string();
        root_ = ::mkdtemp(name.data());
        fs::permissions(root_, fs::perms(0755));
        old_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR"))
                                            : std::nullopt;
        ::setenv("TMPDIR", root_.c_str(), 1);
        bundle_ = root_ / "apps" / "kelu";
        write(bundle_ / "bin/kelu", "old program");
        write(bundle_ / "lib/kelu-desktop/old.so", std::string(300, 'o'));
        fs::create_symlink("kelu-desktop/old.so", bundle_ / "lib/current");
        original_ = tree_of(bundle_);
        new_tree_ = {{"bin", "<dir>"},
                     {"bin/kelu", "new program"},
                     {"lib", "<dir>"},
                     {"lib/kelu-desktop", "<dir>"},
                     {"lib/kelu-desktop/new.so", std::string(300, 'n')},
                     {"lib/current", "-> kelu-desktop/new.so"}};
        package_ =
            make_tar_gz({folder_entry("kelu/"), file_entry("kelu/bin/kelu", "new program", 0755),
                         file_entry("kelu/lib/kelu-desktop/new.so", std::string(300, 'n')),
                         link_entry("kelu/lib/current", "kelu-desktop/new.so")});
    }
    void TearDown() override {
        if (old_tmpdir_) {
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        fs::remove_all(root_);
    }

    std::vector<fs::path> working_folders() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(root_)) {
            if (item.path().filename().string().starts_with("kelu-update-")) {
                found.push_back(item.path());
            }
        }
        return found;
    }

    std::vector<std::string> apps() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_ / "apps")) {
            names.push_back(item.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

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
    struct stat before {};
    ::stat(bundle_.c_str(), &before);
    auto result = install_package(bundle_, bytes_of(package_));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
    struct stat after {};
    ::stat(bundle_.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_GE(after.st_mtime, ::time(nullptr) - 60) << "the bundle's modification time is fresh";
}

TEST_F(install_fixture, fallback_moves_when_the_file_system_cannot_exchange) {
    auto result =
        install_package(bundle_, bytes_of(package_), failing({{swap_step::exchange, EINVAL}}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
}

TEST_F(install_fixture, failures_before_the_swap_leave_the_bundle_untouched) {
    const std::vector<std::pair<const char*, std::string>> packages = {
        {"garbage", "not a package"},
        {"truncated", package_.substr(0, package_.size() - 20)},
        {"escaping entry",
         make_tar_gz({file_entry("kelu/bin/kelu", "x"), file_entry("kelu/../../evil", "x")})},
        {"device", make_tar_gz({tar_entry{"kelu/dev", tar_entry::kind::char_device, "", 0600}})},
        {"exchange refused", package_},
    };
    for (const auto& [name, package] : packages) {
        auto options = failing({{swap_step::exchange, EBUSY}});
        auto result = install_package(bundle_, bytes_of(package), options);
        EXPECT_FALSE(result) << name;
        EXPECT_EQ(tree_of(bundle_), original_) << name;
        EXPECT_EQ(apps(), std::vector<std::string>{"kelu"}) << name;
        EXPECT_TRUE(working_folders().empty()) << name;
    }
}

TEST_F(install_fixture, failed_move_in_puts_the_current_bundle_back) {
    auto result =
        install_package(bundle_, bytes_of(package_),
                        failing({{swap_step::exchange, EINVAL}, {swap_step::move_in, EIO}}));
    ASSERT_FALSE(result);
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_EQ(apps(), std::vector<std::string>{"kelu"});
    EXPECT_TRUE(working_folders().empty());
}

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
    EXPECT_EQ(tree_of(left[0] / "old" / "kelu"), original_);
}

TEST_F(install_fixture, refused_permission_asks_pkexec_and_its_refusal_is_a_failure) {
    if (!fs::exists("/usr/bin/pkexec")) {
        GTEST_SKIP() << "pkexec is not installed";
    }
    // Without a polkit authority pkexec answers 127 itself; where one exists and authorises,
    // /bin/false stands in for the privileged mode and fails, so the outcome is a failure either
    // way.
    auto options = failing({{swap_step::exchange, EACCES}});
    options.privileged_program = "/bin/false";
    auto result = install_package(bundle_, bytes_of(package_), options);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().find("administrator") != std::string::npos ||
                result.error().find("privileged swap failed") != std::string::npos)
        << result.error();
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_TRUE(working_folders().empty());
}

TEST_F(install_fixture, waits_while_another_process_holds_the_bundle_lock) {
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int folder = ::open(bundle_.c_str(), O_RDONLY | O_DIRECTORY);
        char byte = ::flock(folder, LOCK_EX) == 0 ? 'L' : 'E';
        (void)!::write(from_child[1], &byte, 1);
        (void)!::read(to_child[0], &byte, 1); // hold the lock until told to go
        ::_exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(from_child[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'L');

    auto installing = std::async(std::launch::async,
                                 [&] { return install_package(bundle_, bytes_of(package_)); });
    EXPECT_EQ(installing.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(tree_of(bundle_), original_);

    char go = 'g';
    ASSERT_EQ(::write(to_child[1], &go, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto result = installing.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(bundle_), new_tree_);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        ::close(fd);
    }
}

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

TEST(install_names, previous_version_goes_before_the_extension) {
    EXPECT_EQ(previous_version_name("/Applications/KELU.app"), "KELU (previous version).app");
    EXPECT_EQ(previous_version_name("/opt/kelu"), "kelu (previous version)");
    EXPECT_EQ(previous_version_name("/opt/kelu-desktop"), "kelu-desktop (previous version)");
}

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

// The privileged mode, run as the installed program would be by pkexec: a copy of a small tool
// that calls run_privileged_swap, placed in the bundle's bin/ folder.
class privileged_swap_fixture : public install_fixture {
protected:
    void SetUp() override {
        install_fixture::SetUp();
        fs::copy_file(KELU_SWAP_TOOL, bundle_ / "bin/kelu", fs::copy_options::overwrite_existing);
        fs::permissions(bundle_ / "bin/kelu", fs::perms(0755));
        original_ = tree_of(bundle_);
        std::string name = (root_ / "kelu-update-XXXXXX").string();
        work_ = ::mkdtemp(name.data());
        fs::create_directory(work_ / "new");
        fs::create_directory(work_ / "old");
        fs::permissions(work_ / "old", fs::perms(0700));
        write(work_ / "new/bin/kelu", "new program");
    }

    int run(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
        args.insert(args.begin(),
                    {(bundle_ / "bin/kelu").string(), std::string(privileged_swap_flag)});
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text(extra_env);
        for (char** e = environ; *e; ++e) {
            env_text.emplace_back(*e);
        }
        std::vector<char*> env;
        for (auto& e : env_text) {
            env.push_back(e.data());
        }
        env.push_back(nullptr);
        pid_t child = 0;
        if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path work_;
};

TEST_F(privileged_swap_fixture, swaps_its_own_bundle_and_removes_the_old_one) {
    ASSERT_EQ(run({bundle_.string(), work_.string()}), 0);
    EXPECT_EQ(tree_of(bundle_), (tree{{"bin", "<dir>"}, {"bin/kelu", "new program"}}));
    EXPECT_EQ(tree_of(work_), (tree{{"old", "<dir>"}}));
}

struct refusal_case {
    const char* name;
    // Changes the setup and gives the arguments and extra environment.
    std::function<std::pair<std::vector<std::string>, std::vector<std::string>>(
        const fs::path& root, const fs::path& bundle, const fs::path& work)>
        prepare;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

class privileged_swap_refuses : public privileged_swap_fixture,
                                public ::testing::WithParamInterface<refusal_case> {};

TEST_P(privileged_swap_refuses, arguments_beyond_what_the_updater_could_ask) {
    auto [args, env] = GetParam().prepare(root_, bundle_, work_);
    EXPECT_NE(run(args, env), 0);
    EXPECT_EQ(tree_of(bundle_), original_);
    EXPECT_TRUE(fs::exists(root_ / "apps" / "other" / "keep"));
}

using args_env = std::pair<std::vector<std::string>, std::vector<std::string>>;

INSTANTIATE_TEST_SUITE_P(
    table, privileged_swap_refuses,
    ::testing::Values(
        refusal_case{"another_bundle",
                     [](auto& root, auto&, auto& work) {
                         write(root / "apps/other/keep", "k");
                         return args_env{{(root / "apps/other").string(), work.string()}, {}};
                     }},
        refusal_case{"relative_bundle",
                     [](auto& root, auto&, auto& work) {
                         write(root / "apps/other/keep", "k");
                         return args_env{{"apps/kelu", work.string()}, {}};
                     }},
        refusal_case{"working_folder_not_the_updaters",
                     [](auto& root, auto& bundle, auto& work) {
                         write(root / "apps/other/keep", "k");
                         fs::rename(work, root / "work");
                         return args_env{{bundle.string(), (root / "work").string()}, {}};
                     }},
        refusal_case{
            "working_folder_through_a_link",
            [](auto& root, auto& bundle, auto& work) {
                write(root / "apps/other/keep", "k");
                fs::create_directory_symlink(work, root / "kelu-update-link");
                return args_env{{bundle.string(), (root / "kelu-update-link").string()}, {}};
            }},
        refusal_case{"working_folder_writable_by_others",
                     [](auto& root, auto& bundle, auto& work) {
                         write(root / "apps/other/keep", "k");
                         fs::permissions(work, fs::perms(0777));
                         return args_env{{bundle.string(), work.string()}, {}};
                     }},
        refusal_case{"working_folder_of_another_user",
                     [](auto& root, auto& bundle, auto& work) {
                         write(root / "apps/other/keep", "k");
                         return args_env{{bundle.string(), work.string()}, {"PKEXEC_UID=54321"}};
                     }},
        refusal_case{"new_folder_is_a_link_to_elsewhere",
                     [](auto& root, auto& bundle, auto& work) {
                         write(root / "apps/other/keep", "k");
                         fs::remove_all(work / "new");
                         fs::create_directory_symlink(root / "apps/other", work / "new");
                         return args_env{{bundle.string(), work.string()}, {}};
                     }},
        refusal_case{"aside_place_taken",
                     [](auto& root, auto& bundle, auto& work) {
                         write(root / "apps/other/keep", "k");
                         fs::create_directory(work / "old" / bundle.filename());
                         return args_env{{bundle.string(), work.string()}, {}};
                     }},
        refusal_case{"one_argument",
                     [](auto& root, auto& bundle, auto&) {
                         write(root / "apps/other/keep", "k");
                         return args_env{{bundle.string()}, {}};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelu::updates
