// The download glue with a real engine: where a web view's download lands, which banner announces
// it, and what a cancelled or refused one leaves behind, in a Downloads folder with a link planted
// under the name the server suggests.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "runtime/trace.h"
#include "strings/strings.h"
#include "support/gui_fixture.h"
#include "web/download_glue.h"

namespace kelu::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file every download fetches: large enough to arrive in several parts.
const std::string& payload() {
    static const std::string bytes = [] {
        std::string text;
        for (int i = 0; i < 256 * 1024; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        return text;
    }();
    return bytes;
}

struct banner {
    std::string id, title, body, url;
    bool operator==(const banner&) const = default;
};

void PrintTo(const banner& posted, std::ostream* out) {
    *out << "{" << posted.id << " | " << posted.title << " | " << posted.body << " | " << posted.url
         << "}";
}

class download_glue_test : public test::gui_test {
protected:
    void SetUp() override {
        runtime::enable_trace("downloads"); // what the glue drops shows in a failure's output
        session_ = fs::path(std::getenv("KELU_SESSION_DIR"));
        downloads_ = session_ / "Downloads";
        name_downloads_folder("XDG_DOWNLOAD_DIR=\"" + downloads_.string() + "\"\n");
        fs::create_directory(downloads_);
        fs::create_directory(session_ / "served");
        std::ofstream(session_ / "served" / "file.bin", std::ios::binary) << payload();
        receive_downloads([this](std::string_view id, std::string_view title, std::string_view body,
                                 std::string_view url) {
            posted_.push_back(
                {std::string(id), std::string(title), std::string(body), std::string(url)});
        });
        window_ = window_on("<p>downloads</p>", {});
        ASSERT_TRUE(window_);
    }

    // What the desktop's user-dirs.dirs says, read again as the desktop would after a change.
    static void name_downloads_folder(const std::string& lines) {
        fs::path config = g_get_user_config_dir();
        fs::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << lines;
        g_reload_user_special_dirs_cache();
    }

    // Downloads the file, calling on_download with it first; true once the engine has finished.
    bool download(const std::function<void(WebKitDownload*)>& on_download = {}) {
        g_autofree char* uri =
            g_filename_to_uri((session_ / "served" / "file.bin").c_str(), nullptr, nullptr);
        auto started = platform::gobject_ptr<WebKitDownload>::adopt(
            webkit_web_view_download_uri(window_->view(), uri));
        if (on_download) {
            on_download(started.get());
        }
        bool finished = false;
        auto done = platform::connect<void(WebKitDownload*)>(
            started.get(), "finished", [&finished](WebKitDownload*) { finished = true; });
        return test::run_until([&] { return finished; }, 20s);
    }

    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // A link under the name the download suggests, to a file outside the folder.
    void plant_link() {
        std::ofstream(session_ / "precious") << "keep me";
        fs::create_symlink(session_ / "precious", downloads_ / "file.bin");
    }
    void expect_link_untouched() {
        EXPECT_TRUE(fs::is_symlink(downloads_ / "file.bin"));
        EXPECT_EQ(fs::read_symlink(downloads_ / "file.bin"), session_ / "precious");
        EXPECT_EQ(read(session_ / "precious"), "keep me");
    }

    fs::path session_;
    fs::path downloads_;
    platform::web_window* window_ = nullptr;
    std::vector<banner> posted_;
};

TEST_F(download_glue_test, a_download_gets_the_next_free_name_and_a_banner_naming_it) {
    plant_link();
    ASSERT_TRUE(download());
    fs::path saved = downloads_ / "file (1).bin";
    EXPECT_TRUE(read(saved) == payload()) << "a file of " << read(saved).size() << " bytes";
    const strings::Strings& texts = strings::t();
    EXPECT_EQ(posted_,
              (std::vector<banner>{{"download:" + saved.string(), texts.download_complete_title,
                                    texts.download_complete_body, ""}}));
    EXPECT_EQ(names(downloads_), (std::set<std::string>{"file.bin", "file (1).bin"}));
    expect_link_untouched();
}

TEST_F(download_glue_test, a_cancelled_download_leaves_no_file_and_posts_nothing) {
    plant_link();
    std::vector<platform::signal_connection> kept;
    ASSERT_TRUE(download([&kept](WebKitDownload* started) {
        kept.push_back(platform::connect<void(WebKitDownload*, gchar*)>(
            started, "created-destination",
            [](WebKitDownload* writing, gchar*) { webkit_download_cancel(writing); }));
    }));
    // The engine removes its own files shortly after it reports the end.
    const std::set<std::string> only_the_link{"file.bin"};
    EXPECT_TRUE(test::run_until([&] { return names(downloads_) == only_the_link; }, 10s))
        << names(downloads_).size() << " names in the folder";
    EXPECT_TRUE(posted_.empty());
    expect_link_untouched();
}

TEST_F(download_glue_test, a_folder_that_cannot_be_used_cancels_the_download) {
    fs::remove(downloads_);
    std::ofstream(downloads_) << "a file, not a folder";
    ASSERT_TRUE(download());
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(read(downloads_), "a file, not a folder");
}

TEST_F(download_glue_test, without_a_downloads_folder_files_go_to_the_working_folder) {
    name_downloads_folder("XDG_MUSIC_DIR=\"" + (session_ / "Music").string() + "\"\n");
    fs::path working = session_ / "working";
    fs::create_directory(working);
    ASSERT_EQ(chdir(working.c_str()), 0);
    ASSERT_TRUE(download());
    EXPECT_TRUE(read(working / "file.bin") == payload());
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].id, "download:" + (working / "file.bin").string());
    EXPECT_TRUE(names(downloads_).empty());
}

} // namespace
} // namespace kelu::web
