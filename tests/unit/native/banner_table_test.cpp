/*
 * Tests `banner_table`, which follows each app-side banner id through the notification server's
 * answers. `post` returns a `notify_request` to send at once, or nothing while an earlier post for
 * that id is still unanswered; only the latest held post is kept. `posted(id, server_id)` records
 * the server's answer, where nullopt means failure, and may release the next request as a notify
 * or close variant. `clicked` maps a server id back to the banner id and link. `withdraw` closes
 * at once or after the answer, and `closed` forgets a server id the server dropped.
 */
#include <gtest/gtest.h>

#include "native/banner_table.h"

namespace kelu::native {
namespace {

// The body is derived from the title, and the link defaults to empty.
banner_content content(const char* title, const char* link = "") {
    return banner_content{title, std::string("body of ") + title, link};
}

class BannerTable : public testing::Test {
protected:
    // Posts and expects the post to go out at once, replacing `replaces`.
    void post_now(const char* id, const char* title, const char* link, std::uint32_t replaces) {
        // A `replaces_id` of 0 asks for a new banner; otherwise it is the server id of the banner
        // on screen.
        const auto request = table.post(id, content(title, link));
        ASSERT_TRUE(request.has_value()) << id << " should be sent at once";
        EXPECT_EQ(request->id, id);
        EXPECT_EQ(request->replaces_id, replaces);
        EXPECT_EQ(request->content.title, title);
        EXPECT_EQ(request->content.link, link);
    }

    void expect_click(std::uint32_t server_id, const char* id, const char* link) {
        // Clicks are looked up by the server's id, not the banner id.
        const auto click = table.clicked(server_id);
        ASSERT_TRUE(click.has_value()) << "no banner " << server_id;
        EXPECT_EQ(click->id, id);
        EXPECT_EQ(click->link, link);
    }

    banner_table table;
};

TEST_F(BannerTable, ClickOnAnsweredPostReportsIdAndLink) {
    post_now("chat-1", "first", "https://kelu.example/c/1", 0);
    // The answer returns nothing here because no post was waiting behind the first one.
    EXPECT_FALSE(table.posted("chat-1", 7).has_value());
    expect_click(7, "chat-1", "https://kelu.example/c/1");
    // A server id never answered for any banner yields no click.
    EXPECT_FALSE(table.clicked(8).has_value());
}

TEST_F(BannerTable, EmptyLinkIsReportedEmpty) {
    post_now("page-3", "first", "", 0);
    table.posted("page-3", 4);
    expect_click(4, "page-3", "");
}

TEST_F(BannerTable, RepostReplacesTheShownBanner) {
    post_now("chat-1", "first", "one", 0);
    table.posted("chat-1", 7);
    // The repost carries server id 7 so the server replaces the shown banner instead of adding
    // one.
    post_now("chat-1", "second", "two", 7);
    // Until the server answers, the banner on screen is still the first one.
    expect_click(7, "chat-1", "one");
    table.posted("chat-1", 7);
    expect_click(7, "chat-1", "two");
    // Reposting the same id keeps a single entry.
    EXPECT_EQ(table.size(), 1u);
}

TEST_F(BannerTable, PostsBeforeTheAnswerWaitAndOnlyTheLatestGoesOut) {
    post_now("chat-1", "first", "one", 0);
    // While the first post is unanswered, later posts are held and not sent. The third overwrites
    // the second.
    EXPECT_FALSE(table.post("chat-1", content("second", "two")).has_value());
    EXPECT_FALSE(table.post("chat-1", content("third", "three")).has_value());

    // The answer releases only the held "third" post, now replacing server id 5.
    const auto next = table.posted("chat-1", 5);
    ASSERT_TRUE(next.has_value());
    const auto* notify = std::get_if<notify_request>(&*next);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->id, "chat-1");
    EXPECT_EQ(notify->replaces_id, 5u);
    EXPECT_EQ(notify->content.title, "third");

    // A second answer with nothing held releases nothing.
    EXPECT_FALSE(table.posted("chat-1", 5).has_value());
    expect_click(5, "chat-1", "three");
}

TEST_F(BannerTable, IdsAreIndependent) {
    post_now("a", "a", "link-a", 0);
    post_now("b", "b", "link-b", 0);
    table.posted("b", 2);
    table.posted("a", 3);
    expect_click(3, "a", "link-a");
    expect_click(2, "b", "link-b");
}

TEST_F(BannerTable, WithdrawClosesTheShownBanner) {
    post_now("chat-1", "first", "one", 0);
    table.posted("chat-1", 9);
    // Once the banner is answered, withdrawing closes it at once and removes the entry. The later
    // post is therefore new and replaces 0.
    const auto close = table.withdraw("chat-1");
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->server_id, 9u);
    EXPECT_FALSE(table.clicked(9).has_value());
    EXPECT_EQ(table.size(), 0u);
    post_now("chat-1", "again", "", 0);
}

TEST_F(BannerTable, WithdrawWhilePostingClosesOnceAnswered) {
    post_now("chat-1", "first", "one", 0);
    // Withdrawing while the post is in flight defers the close until the answer supplies the
    // server id (4 here).
    EXPECT_FALSE(table.withdraw("chat-1").has_value());
    const auto next = table.posted("chat-1", 4);
    ASSERT_TRUE(next.has_value());
    const auto* close = std::get_if<close_request>(&*next);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->server_id, 4u);
    EXPECT_FALSE(table.clicked(4).has_value());
    EXPECT_EQ(table.size(), 0u);
}

TEST_F(BannerTable, WithdrawDropsAPostWaitingBehindTheOneInFlight) {
    post_now("chat-1", "first", "one", 0);
    // The held "second" post is discarded by the withdraw, so the answer yields a close, not a
    // notify.
    table.post("chat-1", content("second", "two"));
    table.withdraw("chat-1");
    const auto next = table.posted("chat-1", 4);
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(std::holds_alternative<close_request>(*next));
}

TEST_F(BannerTable, PostAfterWithdrawWhilePostingReplacesInsteadOfClosing) {
    post_now("chat-1", "first", "one", 0);
    table.withdraw("chat-1");
    // A post after a deferred withdraw cancels the close. The answer then releases a replacement
    // of server id 4.
    EXPECT_FALSE(table.post("chat-1", content("second", "two")).has_value());
    const auto next = table.posted("chat-1", 4);
    ASSERT_TRUE(next.has_value());
    const auto* notify = std::get_if<notify_request>(&*next);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->replaces_id, 4u);
    EXPECT_EQ(notify->content.title, "second");
}

TEST_F(BannerTable, WithdrawOfUnknownIdDoesNothing) {
    EXPECT_FALSE(table.withdraw("nothing").has_value());
    // An answer for an id that was never posted is ignored and adds no entry.
    EXPECT_FALSE(table.posted("nothing", 3).has_value());
    EXPECT_EQ(table.size(), 0u);
}

TEST_F(BannerTable, ServerClosingABannerForgetsIt) {
    post_now("chat-1", "first", "one", 0);
    table.posted("chat-1", 6);
    // After the server closes 6, the entry is gone. Withdrawing finds nothing, and the next post
    // starts new.
    table.closed(6);
    EXPECT_FALSE(table.clicked(6).has_value());
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.withdraw("chat-1").has_value());
    post_now("chat-1", "again", "", 0);
}

TEST_F(BannerTable, ClosedWhileReplacingKeepsTheIdForTheNewBanner) {
    post_now("chat-1", "first", "one", 0);
    table.posted("chat-1", 6);
    post_now("chat-1", "second", "two", 6);
    // The server closed 6 while a replacement was in flight. The click mapping for 6 goes, but the
    // id stays so the answer 8 binds to "second".
    table.closed(6);
    EXPECT_FALSE(table.clicked(6).has_value());
    table.posted("chat-1", 8);
    expect_click(8, "chat-1", "two");
}

TEST_F(BannerTable, FailedFirstPostForgetsTheId) {
    post_now("chat-1", "first", "one", 0);
    // A nullopt answer means the server failed. After a failed first post, nothing remains for the
    // id.
    EXPECT_FALSE(table.posted("chat-1", std::nullopt).has_value());
    EXPECT_EQ(table.size(), 0u);
    post_now("chat-1", "again", "", 0);
}

TEST_F(BannerTable, FailedReplacementKeepsTheBannerOnScreen) {
    post_now("chat-1", "first", "one", 0);
    table.posted("chat-1", 6);
    post_now("chat-1", "second", "two", 6);
    // A failed replacement leaves server id 6 and the first banner's link in place.
    table.posted("chat-1", std::nullopt);
    expect_click(6, "chat-1", "one");
    const auto close = table.withdraw("chat-1");
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->server_id, 6u);
}

TEST_F(BannerTable, ServerIdTakenOverByAnotherIdFollowsTheNewOwner) {
    post_now("a", "a", "link-a", 0);
    table.posted("a", 3);
    // The server may reuse ids. After `closed(3)` drops "a", the reused 3 belongs only to "b".
    table.closed(3);
    post_now("b", "b", "link-b", 0);
    table.posted("b", 3);
    EXPECT_FALSE(table.withdraw("a").has_value());
    expect_click(3, "b", "link-b");
}

} // namespace
} // namespace kelu::native
