// Banner clicks with ids whose path cannot be revealed must do nothing, not end the process.
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "notifications/notifications.h"

namespace kelu::notifications {
namespace {

// The targets count every routing, so any click that reaches restart or the page makes `routed`
// non-zero.
class download_click : public ::testing::Test {
protected:
    void SetUp() override {
        // The site origins are passed in the same way the page routing tests use them.
        set_click_targets({
            .restart = [this] { ++routed; },
            .in_main = [this](std::string) { ++routed; },
            .site = {"https://kelu.example", "https://www.kelu.example"},
        });
    }
    int routed = 0;
};

TEST_F(download_click, with_no_path_does_nothing) {
    // "download:" has an empty path. It must route nowhere, whether the link is null or a site
    // page.
    on_notification_click("download:", nullptr);
    on_notification_click("download:", "https://kelu.example/x");
    EXPECT_EQ(routed, 0);
}

TEST_F(download_click, with_a_relative_path_and_no_working_folder_does_nothing) {
    namespace fs = std::filesystem;
    // The original folder is saved so it can be restored before any later test runs.
    const fs::path before = fs::current_path();
    // The pid keeps concurrent test runs from sharing a folder.
    const fs::path gone = fs::temp_directory_path() / ("kelu-click-" + std::to_string(getpid()));
    fs::create_directory(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    // After removing the folder it stands in, the process has no valid working folder. A relative
    // path therefore cannot be resolved.
    fs::remove(gone);
    on_notification_click("download:relative/report.pdf", "");
    on_notification_click("download:./x", "");
    // The working folder is restored before the final check, so a failure does not leave later
    // tests in a deleted folder.
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(routed, 0);
}

} // namespace
} // namespace kelu::notifications
