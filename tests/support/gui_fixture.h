// In-process tests of the glue: a GTK application and the shared web context, made once per test
// program with the web-process extension of this build, so windows built by the platform layer
// behave as in the application. GTK and WebKit keep process-wide state, so each case runs in a
// process (and a private desktop session) of its own: register such tests with the with-session
// wrapper and LABEL gui.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/gobject.h"
#include "platform/web_context.h"
#include "platform/web_window.h"
#include "support/run_until.h"

namespace kelu::test {

class gui_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start(context_options()); }

    // The context's options as the tests use them; a suite that needs others starts with its own
    // SetUpTestSuite calling start() with changed ones.
    static platform::web_context_options context_options() {
        return {
            .identifier = "org.kelu.GuiTest",
            .assets = {.scheme = "kelu-test", .resource_prefix = "/kelu/test/", .files = {}},
            .web_extensions_dir = std::filesystem::path(KELU_WEBEXT_DIR),
            .trusted_certificates = std::nullopt,
            .mock_capture_devices = false,
            .developer_extras = false,
            .languages = {"en-US"},
        };
    }

    static void start(const platform::web_context_options& options) {
        gtk_init(nullptr, nullptr);
        // Windows belong to a registered application, as in the program.
        static auto application = platform::gobject_ptr<GtkApplication>::adopt(
            gtk_application_new("org.kelu.GuiTest", G_APPLICATION_NON_UNIQUE));
        ASSERT_TRUE(g_application_register(G_APPLICATION(application.get()), nullptr, nullptr));
        auto created = platform::create_web_context(options);
        ASSERT_TRUE(created) << created.error();
    }

    // A window on a data: page, built with the hooks given, shown, and loaded.
    platform::web_window* window_on(const std::string& html, platform::web_window_hooks hooks,
                                    std::string label = "main") {
        std::string uri = "data:text/html;charset=utf-8," + escape(html);
        auto built = platform::window_builder(label, uri).hooks(std::move(hooks)).build();
        EXPECT_TRUE(built) << (built ? "" : built.error());
        if (!built) {
            return nullptr;
        }
        platform::web_window* window = *built;
        EXPECT_TRUE(run_until([&] {
            return !webkit_web_view_is_loading(window->view()) &&
                   window->uri().starts_with("data:");
        }));
        return window;
    }

private:
    static std::string escape(const std::string& html) {
        g_autofree char* escaped = g_uri_escape_string(html.c_str(), nullptr, FALSE);
        return escaped;
    }
};

} // namespace kelu::test
