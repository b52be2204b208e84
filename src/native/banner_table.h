// Bookkeeping between the application's notification ids and the server's banners: which banner
// each id shows, its link for clicks, and what must wait for the server's answer to a post.
//
// The D-Bus backend owns one table and uses it on the main loop only. Each operation returns what
// must be sent to the server now; the server's answers and signals are fed back in. Pure; never
// fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace kelu::native {

struct banner_content {
    std::string title;
    std::string body;
    std::string link;
};

// Post a banner for id, replacing the server's banner replaces_id (0: none).
struct notify_request {
    std::string id;
    std::uint32_t replaces_id = 0;
    banner_content content;
};

// Close the server's banner server_id.
struct close_request {
    std::uint32_t server_id = 0;
};

using server_request = std::variant<notify_request, close_request>;

struct banner_click {
    std::string id;
    std::string link;
};

class banner_table {
public:
    // A post for id. While an earlier post under the same id awaits its answer, the new one waits
    // too (only the latest is kept), so it can replace the banner that answer names.
    std::optional<notify_request> post(std::string_view id, banner_content content);

    // Withdraws id: closes its banner now, or as soon as the post in flight is answered.
    std::optional<close_request> withdraw(std::string_view id);

    // The server answered the post in flight for id with its banner's number, or failed (nullopt).
    std::optional<server_request> posted(std::string_view id,
                                         std::optional<std::uint32_t> server_id);

    // The server reports an action on one of its banners: a click on ours.
    std::optional<banner_click> clicked(std::uint32_t server_id) const;

    // The server closed one of its banners (expired, dismissed, withdrawn).
    void closed(std::uint32_t server_id);

    // Number of ids with a banner shown or being posted.
    std::size_t size() const { return entries_.size(); }

private:
    struct entry {
        std::uint32_t server_id = 0; // the banner shown for this id; 0 when none is known
        std::string shown_link;
        bool posting = false; // a post awaits the server's answer
        std::string posting_link;
        std::optional<banner_content> next; // the latest post made while posting
        bool close_when_posted = false;     // withdrawn while posting
    };

    void forget_server_id(std::string_view id, const entry& item);
    notify_request start_post(const std::string& id, entry& item, banner_content content);

    std::map<std::string, entry, std::less<>> entries_;
    std::unordered_map<std::uint32_t, std::string> ids_by_server_id_;
};

} // namespace kelu::native
