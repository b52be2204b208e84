/*
 * Tracks, per application id, the server's banner number, its click link and at most one post
 * awaiting the server's answer. post, withdraw and posted form a small state machine. While a post
 * is in flight, later posts are queued (only the latest is kept) and a withdraw is deferred. The
 * answer then sends the queued post or the deferred close. ids_by_server_id_ maps server numbers
 * back to ids for clicked and closed, and is kept in step with entries_.
 */
#include "native/banner_table.h"

#include <utility>

namespace kelu::native {

void banner_table::forget_server_id(std::string_view id, const entry& item) {
    // Erased only when the number still belongs to this id, since posted may have handed the same
    // number to another id. A server_id of 0 is never stored, so looking it up finds nothing.
    const auto it = ids_by_server_id_.find(item.server_id);
    if (it != ids_by_server_id_.end() && it->second == id) {
        ids_by_server_id_.erase(it);
    }
}

notify_request banner_table::start_post(const std::string& id, entry& item,
                                        banner_content content) {
    // The link is held aside until the answer arrives, so a click on the old banner still gets the
    // old link; replaces_id is the current banner, 0 when none.
    item.posting = true;
    item.posting_link = content.link;
    return notify_request{id, item.server_id, std::move(content)};
}

std::optional<notify_request> banner_table::post(std::string_view id, banner_content content) {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        it = entries_.emplace(std::string(id), entry{}).first;
    }
    entry& item = it->second;
    if (item.posting) {
        // A new post cancels a pending withdraw.
        item.next = std::move(content);
        item.close_when_posted = false;
        return std::nullopt;
    }
    return start_post(it->first, item, std::move(content));
}

std::optional<close_request> banner_table::withdraw(std::string_view id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    entry& item = it->second;
    if (item.posting) {
        item.next.reset();
        item.close_when_posted = true;
        return std::nullopt;
    }
    const std::uint32_t server_id = item.server_id;
    forget_server_id(it->first, item);
    entries_.erase(it);
    // No banner is known, for example because the first post failed or the server closed it, so
    // there is nothing to close.
    if (server_id == 0) {
        return std::nullopt;
    }
    return close_request{server_id};
}

std::optional<server_request> banner_table::posted(std::string_view id,
                                                   std::optional<std::uint32_t> server_id) {
    const auto it = entries_.find(id);
    // Stale or duplicate answers that arrive with no post in flight are ignored.
    if (it == entries_.end() || !it->second.posting) {
        return std::nullopt;
    }
    entry& item = it->second;
    item.posting = false;
    // A failed post leaves whatever banner the id showed before.
    if (server_id && *server_id != 0) {
        forget_server_id(it->first, item);
        item.server_id = *server_id;
        item.shown_link = std::move(item.posting_link);
        ids_by_server_id_[*server_id] = it->first;
    }
    item.posting_link.clear();

    // Example: post a, then post a again (queued), then posted(a, 7). The number 7 is mapped to a,
    // and the queued post goes out replacing 7.
    if (item.next) {
        banner_content content = std::move(*item.next);
        item.next.reset();
        return start_post(it->first, item, std::move(content));
    }
    // withdraw clears next and post clears close_when_posted, so at most one of these branches has
    // work. An id left with no banner after a failed post is dropped.
    if (item.close_when_posted || item.server_id == 0) {
        const std::uint32_t to_close = item.close_when_posted ? item.server_id : 0;
        forget_server_id(it->first, item);
        entries_.erase(it);
        if (to_close != 0) {
            return close_request{to_close};
        }
    }
    return std::nullopt;
}

std::optional<banner_click> banner_table::clicked(std::uint32_t server_id) const {
    const auto id = ids_by_server_id_.find(server_id);
    if (id == ids_by_server_id_.end()) {
        return std::nullopt;
    }
    const auto it = entries_.find(id->second);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    // The link of the banner being shown, not of one still being posted.
    return banner_click{it->first, it->second.shown_link};
}

void banner_table::closed(std::uint32_t server_id) {
    const auto id = ids_by_server_id_.find(server_id);
    if (id == ids_by_server_id_.end()) {
        return;
    }
    // Looked up before the reverse entry is erased, because the id string it searches for lives in
    // that entry.
    const auto it = entries_.find(id->second);
    ids_by_server_id_.erase(id);
    if (it == entries_.end()) {
        return;
    }
    if (it->second.posting) {
        // The answer to the post in flight names the banner that replaces the closed one.
        it->second.server_id = 0;
        it->second.shown_link.clear();
    } else {
        entries_.erase(it);
    }
}

} // namespace kelu::native
