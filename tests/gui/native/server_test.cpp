// The native module against a real notification server: dunst, started on demand by the private
// session's bus. Each case runs in a session of its own (see CMakeLists.txt).

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "native/desktop_settings.h"
#include "native/kelu_native.h"
#include "native/native.h"
#include "session_support.h"

namespace kelu::native {
namespace {

using namespace std::chrono_literals;
using testing_support::notification_monitor;
using testing_support::run_until;

struct recorded_click {
    std::string id;
    std::string link;
};
std::vector<recorded_click> clicks;

void record_click(const char* id, const char* link) {
    clicks.push_back({id, link});
}

GDBusConnection* session_bus() {
    // The static is set on the first call and shared by every helper after that; errors are
    // ignored.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

GVariant* call_dunst(const char* interface, const char* method, GVariant* parameters,
                     const GVariantType* reply_type) {
    // Synchronous call to dunst's well-known name with a 5000 ms timeout. It returns null on any
    // error, or when the reply does not match reply_type, and the caller owns what it returns.
    return g_dbus_connection_call_sync(
        session_bus(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", interface,
        method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// dunst's count of banners on screen ("displayedLength") or in its history ("historyLength").
guint32 dunst_count(const char* which) {
    g_autoptr(GVariant) reply =
        call_dunst("org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.dunstproject.cmd0", which), G_VARIANT_TYPE("(v)"));
    // No reply, such as no server yet or an unknown property, reads as 0. A run_until waiting for
    // a nonzero count then simply keeps polling.
    if (reply == nullptr) {
        return 0;
    }
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value of any type other than uint32 also reads as 0.
    return g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
}

guint32 displayed() {
    return dunst_count("displayedLength");
}

struct history_entry {
    std::string summary;
    std::string body;
    std::string appname;
};

// The banners dunst has closed, with the texts it received.
std::vector<history_entry> dunst_history() {
    std::vector<history_entry> entries;
    // The reply holds one array with a dictionary for each closed banner.
    g_autoptr(GVariant) reply = call_dunst("org.dunstproject.cmd0", "NotificationListHistory",
                                           nullptr, G_VARIANT_TYPE("(aa{sv})"));
    if (reply == nullptr) {
        return entries;
    }
    g_autoptr(GVariant) list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        g_autoptr(GVariant) item = g_variant_get_child_value(list, i);
        GVariantDict dict;
        g_variant_dict_init(&dict, item);
        history_entry entry;
        const gchar* text = nullptr;
        // "&s" borrows the string from the dictionary, so it is copied into the entry before
        // g_variant_dict_clear releases it. A missing key leaves that field empty.
        if (g_variant_dict_lookup(&dict, "summary", "&s", &text)) {
            entry.summary = text;
        }
        if (g_variant_dict_lookup(&dict, "body", "&s", &text)) {
            entry.body = text;
        }
        if (g_variant_dict_lookup(&dict, "appname", "&s", &text)) {
            entry.appname = text;
        }
        g_variant_dict_clear(&dict);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> history_summaries() {
    std::vector<std::string> summaries;
    for (const history_entry& entry : dunst_history()) {
        summaries.push_back(entry.summary);
    }
    // Sorted so that tests do not depend on the order dunst keeps its history in.
    std::sort(summaries.begin(), summaries.end());
    return summaries;
}

// The reply is only freed. Closing the banners moves them into dunst's history, where the tests
// read the texts dunst received.
void close_all_banners() {
    g_autoptr(GVariant) reply =
        call_dunst("org.dunstproject.cmd0", "NotificationCloseAll", nullptr, nullptr);
}

// A click on the top banner, through dunst's own control program.
bool click_top_banner() {
    // The argv array must end in nullptr. G_SPAWN_SEARCH_PATH finds dunstctl through PATH.
    const gchar* argv[] = {"dunstctl", "action", "0", nullptr};
    gint status = 0;
    // True only when the spawn worked and the child exited with status 0.
    return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                        nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// The text a markup body shows, or nullopt when it is not valid markup.
std::optional<std::string> shown_text(const std::string& markup) {
    std::string text;
    // Only the text callback is set, so tags are dropped and only their text is kept, with
    // entities decoded. For example, "x &lt;b&gt; <b>y</b>" yields "x <b> y".
    GMarkupParser parser{};
    parser.text = [](GMarkupParseContext*, const gchar* chunk, gsize length, gpointer data,
                     GError**) { static_cast<std::string*>(data)->append(chunk, length); };
    g_autoptr(GMarkupParseContext) context =
        g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &text, nullptr);
    // The root element lets a body made of bare text or several elements parse as one document.
    const std::string document = "<markup>" + markup + "</markup>";
    if (!g_markup_parse_context_parse(context, document.c_str(), -1, nullptr) ||
        !g_markup_parse_context_end_parse(context, nullptr)) {
        return std::nullopt;
    }
    return text;
}

template <typename F>
auto on_worker_thread(F work) {
    // The calling thread blocks in get() until the work has finished on a new thread, and it runs
    // no main loop while it waits.
    return std::async(std::launch::async, work).get();
}

class NotificationServer : public testing::Test {
protected:
    void SetUp() override {
        // The monitor is built before SetUp runs. It is active only when the bus accepted
        // BecomeMonitor, so every Notify or CloseNotification call can be counted.
        ASSERT_TRUE(monitor.active());
        // record_click becomes the callback the module reports clicks to.
        ASSERT_TRUE(kelu_notifications_setup(record_click));
    }

    notification_monitor monitor;
};

TEST_F(NotificationServer, NotifyCarriesTheApplicationTheDefaultActionAndHints) {
    kelu_notifications_show("chat-1", "Title", "Body", "https://kelu.example/c/1");
    // Waiting on dunst's own count proves the banner reached the server, not merely that the
    // module sent it.
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));

    const auto calls = monitor.calls("Notify");
    ASSERT_EQ(calls.size(), 1u);
    const gchar* app_name = nullptr;
    guint32 replaces_id = 99;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    g_autofree const gchar** actions = nullptr;
    g_autoptr(GVariant) hints = nullptr;
    gint32 expire_timeout = 0;
    // "&s" borrows strings from the body the monitor owns. "^a&s" allocates an array of borrowed
    // strings, freed by g_autofree. "@a{sv}" takes a new reference to the hints.
    g_variant_get(calls[0], "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces_id, &icon, &summary,
                  &body, &actions, &hints, &expire_timeout);

    const std::string identifier(build::identifier);
    EXPECT_STREQ(app_name, "KELU");
    EXPECT_EQ(replaces_id, 0u);
    const std::string icon_text(icon);
    // The icon is accepted either as the identifier used as an icon name, or as a file URI ending
    // in "/<identifier>.png".
    EXPECT_TRUE(icon_text == identifier || (icon_text.starts_with("file:///") &&
                                            icon_text.ends_with("/" + identifier + ".png")))
        << icon_text;
    EXPECT_STREQ(summary, "Title");
    EXPECT_STREQ(body, "Body");
    // Actions come as key/label pairs, so two strings mean exactly one action: "default" with an
    // empty label.
    ASSERT_EQ(g_strv_length(const_cast<gchar**>(actions)), 2u);
    EXPECT_STREQ(actions[0], "default");
    EXPECT_STREQ(actions[1], "");
    // -1 leaves the expiry time to the server.
    EXPECT_EQ(expire_timeout, -1);

    GVariantDict dict;
    g_variant_dict_init(&dict, hints);
    const gchar* desktop_entry = nullptr;
    const gchar* sound = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "desktop-entry", "&s", &desktop_entry));
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "sound-name", "&s", &sound));
    // The guard keeps a missing hint from building a std::string from a null pointer.
    EXPECT_EQ(identifier, desktop_entry != nullptr ? desktop_entry : "");
    EXPECT_STREQ(sound, "message-new-instant");
    g_variant_dict_clear(&dict);
}

TEST_F(NotificationServer, BodyWithMarkupCharactersIsShownAsItsText) {
    // The body mixes bare markup characters, a tag, an entity and both kinds of quote.
    const std::string body = "a < b & c > d <b>not bold</b> &amp; \"quoted\" 'single'";
    show_notification("chat-1", "Title <i>", body, "");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    close_all_banners();
    ASSERT_TRUE(run_until([] { return dunst_count("historyLength") == 1; }));

    const auto history = dunst_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].appname, "KELU");
    EXPECT_EQ(history[0].summary, "Title <i>");
    EXPECT_EQ(shown_text(history[0].body), body) << "sent as " << history[0].body;
}

TEST_F(NotificationServer, LongTitleIsShownCutTo200Characters) {
    std::string title;
    // "è" is two bytes in UTF-8, so the title is 250 characters and 500 bytes.
    for (int i = 0; i < 250; ++i) {
        title += "è";
    }
    show_notification("chat-1", title, "", "");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    close_all_banners();
    ASSERT_TRUE(run_until([] { return dunst_count("historyLength") == 1; }));
    const auto history = dunst_history();
    ASSERT_EQ(history.size(), 1u);
    // The expected prefix is 200 × 2 = 400 bytes, that is 200 whole characters rather than 200
    // bytes.
    EXPECT_EQ(history[0].summary, title.substr(0, 200 * std::string("è").size()));
}

TEST_F(NotificationServer, PostingAgainUnderTheSameIdReplacesTheBanner) {
    show_notification("chat-1", "first", "", "");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    show_notification("chat-1", "second", "", "");
    // The server handles posts in order, so once this one shows the replacement is done.
    show_notification("other", "other", "", "");
    // A count of 2 rather than 3 shows that "second" replaced "first" instead of adding a banner.
    ASSERT_TRUE(run_until([] { return displayed() == 2; }));

    const auto notify = monitor.calls("Notify");
    ASSERT_EQ(notify.size(), 3u);
    guint32 replaces_id = 0;
    // Argument 1 of Notify is replaces_id. A nonzero value means the second post named the first
    // banner's id.
    g_variant_get_child(notify[1], 1, "u", &replaces_id);
    EXPECT_NE(replaces_id, 0u);

    close_all_banners();
    ASSERT_TRUE(run_until([] { return dunst_count("historyLength") == 2; }));
    // "first" is absent because it was replaced, not closed.
    EXPECT_EQ(history_summaries(), (std::vector<std::string>{"other", "second"}));
}

TEST_F(NotificationServer, PostsMadeBeforeTheServerAnswersLeaveOneBanner) {
    // From a worker thread the posts reach the main loop together, before the server has answered.
    std::thread([] {
        // Three posts under one id, made before any answer can come back.
        for (const char* title : {"first", "second", "third"}) {
            show_notification("chat-1", title, "", "");
        }
    }).join();
    // Only the first post and the latest waiting one go out. Waiting for both keeps "other" as the
    // third call.
    ASSERT_TRUE(run_until([&] { return monitor.calls("Notify").size() == 2; }));
    show_notification("other", "other", "", "");
    ASSERT_TRUE(run_until([] { return displayed() == 2; }));

    const auto notify = monitor.calls("Notify");
    ASSERT_EQ(notify.size(), 3u) << "only the latest of the waiting posts goes out";
    guint32 replaces_id = 0;
    const gchar* summary = nullptr;
    // notify[1] stands for all the waiting posts: it replaces the first banner and carries the
    // last title, "third".
    g_variant_get_child(notify[1], 1, "u", &replaces_id);
    g_variant_get_child(notify[1], 3, "&s", &summary);
    EXPECT_NE(replaces_id, 0u);
    EXPECT_STREQ(summary, "third");

    close_all_banners();
    ASSERT_TRUE(run_until([] { return dunst_count("historyLength") == 2; }));
    EXPECT_EQ(history_summaries(), (std::vector<std::string>{"other", "third"}));
}

TEST_F(NotificationServer, RemoveWithdrawsTheShownBanner) {
    show_notification("chat-1", "first", "", "");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    kelu_notifications_remove("chat-1");
    ASSERT_TRUE(run_until([] { return displayed() == 0; }));
    // Exactly one CloseNotification is expected, and the withdrawn banner then appears in dunst's
    // history.
    EXPECT_EQ(monitor.calls("CloseNotification").size(), 1u);
    EXPECT_EQ(history_summaries(), std::vector<std::string>{"first"});
}

TEST_F(NotificationServer, RemoveWhilePostingWithdrawsTheBannerOnceItIsUp) {
    show_notification("chat-1", "first", "", "");
    // The removal comes before the server has given the banner an id. The test expects the close
    // to be sent once the id is known, and only once.
    kelu_notifications_remove("chat-1");
    ASSERT_TRUE(run_until([] { return dunst_count("historyLength") == 1; }));
    // The banner has been shown and withdrawn, leaving nothing on screen.
    EXPECT_EQ(displayed(), 0u);
    EXPECT_EQ(monitor.calls("CloseNotification").size(), 1u);
}

TEST_F(NotificationServer, RemoveOfAnUnknownIdSendsNothing) {
    // The later post, and waiting for it to show, give any stray CloseNotification time to be
    // recorded before the check.
    kelu_notifications_remove("never-posted");
    show_notification("chat-1", "first", "", "");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    EXPECT_TRUE(monitor.calls("CloseNotification").empty());
}

struct click_case {
    const char* name;
    const char* link;
};

// gtest prints the parameter by its name in failure messages instead of dumping its bytes.
void PrintTo(const click_case& row, std::ostream* out) {
    *out << row.name;
}

class ClickOnBanner : public NotificationServer, public testing::WithParamInterface<click_case> {};

TEST_P(ClickOnBanner, ReportsTheIdAndTheLink) {
    show_notification("chat-7", "Message", "Hello", GetParam().link);
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    // Cleared after the banner is up, so only the click's callback is counted.
    clicks.clear();
    ASSERT_TRUE(click_top_banner());
    ASSERT_TRUE(run_until([] { return !clicks.empty(); }));
    // Runs the loop for 200 ms more, so a duplicate callback would be caught by the size check.
    run_until([] { return false; }, 200ms);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].id, "chat-7");
    // Without a link, the callback gets an empty string.
    EXPECT_EQ(clicks[0].link, GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClickOnBanner,
                         testing::Values(click_case{"with_link", "https://kelu.example/c/7?m=1"},
                                         click_case{"without_link", ""}),
                         [](const testing::TestParamInfo<click_case>& info) {
                             // The row name becomes the test's suffix, for example
                             // Rows/ClickOnBanner.ReportsTheIdAndTheLink/with_link.
                             return std::string(info.param.name);
                         });

TEST_F(NotificationServer, ClickAfterReplacementReportsTheNewLink) {
    show_notification("chat-7", "first", "", "https://kelu.example/old");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    show_notification("chat-7", "second", "", "https://kelu.example/new");
    // dunst answers this connection's calls in order: once it answers a question asked after the
    // replacement went out, the replacement is done and its answer is on its way to the module.
    ASSERT_TRUE(run_until([&] { return monitor.calls("Notify").size() == 2 && displayed() == 1; }));
    clicks.clear();
    ASSERT_TRUE(click_top_banner());
    ASSERT_TRUE(run_until([] { return !clicks.empty(); }));
    EXPECT_EQ(clicks[0].id, "chat-7");
    // The link comes from the replacing post, not the first one.
    EXPECT_EQ(clicks[0].link, "https://kelu.example/new");
}

TEST_F(NotificationServer, StatusAndRequestAllowWhenTheDesktopDoesNotObject) {
    // Both questions are asked from a worker thread, while the main thread waits without running
    // its loop.
    const auto answers = on_worker_thread(
        [] { return std::pair(kelu_notifications_status(), kelu_notifications_request()); });
    // 2 is the answer expected when nothing in the desktop forbids notifications. The next test
    // expects 1 when GNOME's switch is off.
    EXPECT_EQ(answers.first, 2);
    EXPECT_EQ(answers.second, 2);
}

TEST_F(NotificationServer, StatusAndRequestFollowGnomesPerApplicationSwitch) {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    // The lookup is recursive (TRUE), and the schema is null when not installed, which skips the
    // test.
    g_autoptr(GSettingsSchema) schema =
        schemas != nullptr ? g_settings_schema_source_lookup(
                                 schemas, "org.gnome.desktop.notifications.application", TRUE)
                           : nullptr;
    if (schema == nullptr) {
        GTEST_SKIP() << "GNOME's notification schema is not installed";
    }
    // The schema is relocatable, so each application's settings live at a path built from its
    // identifier.
    const std::string path = gnome_notification_settings_path(build::identifier);
    g_autoptr(GSettings) settings = g_settings_new_full(schema, nullptr, path.c_str());

    ASSERT_TRUE(g_settings_set_boolean(settings, "enable", FALSE));
    // g_settings_sync flushes the write, so the module reads the new value.
    g_settings_sync();
    auto answers = on_worker_thread(
        [] { return std::pair(kelu_notifications_status(), kelu_notifications_request()); });
    EXPECT_EQ(answers.first, 1);
    EXPECT_EQ(answers.second, 1);

    ASSERT_TRUE(g_settings_set_boolean(settings, "enable", TRUE));
    g_settings_sync();
    answers = on_worker_thread(
        [] { return std::pair(kelu_notifications_status(), kelu_notifications_request()); });
    EXPECT_EQ(answers.first, 2);
    EXPECT_EQ(answers.second, 2);
}

TEST_F(NotificationServer, LaterSetupReplacesTheClickCallback) {
    // Static so that the capture-less lambda, passed where a plain callback is expected, can still
    // reach it.
    static std::vector<std::string> second_clicks;
    ASSERT_TRUE(kelu_notifications_setup(
        [](const char* id, const char*) { second_clicks.emplace_back(id); }));
    show_notification("chat-9", "Message", "", "");
    ASSERT_TRUE(run_until([] { return displayed() == 1; }));
    clicks.clear();
    ASSERT_TRUE(click_top_banner());
    ASSERT_TRUE(run_until([] { return !second_clicks.empty(); }));
    EXPECT_EQ(second_clicks, std::vector<std::string>{"chat-9"});
    // After the second setup, the first callback is never called.
    EXPECT_TRUE(clicks.empty());
}

} // namespace
} // namespace kelu::native
