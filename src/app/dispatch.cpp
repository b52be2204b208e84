// handle_command: the one dispatcher for calls from pages' invoke function.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/commands.h"
#include "notifications/notifications.h"
#include "runtime/workers.h"

namespace kelu::app {

namespace {

// Encodes the text as a JSON string literal, with quotes and escapes, so the reply carries a
// string value.
std::string json_string_value(const std::string& text) {
    return nlohmann::json(text).dump();
}

// Success resolves with JSON null; a failure rejects with its error text.
void answer(platform::invoke_reply& reply, const std::expected<void, std::string>& result) {
    if (result) {
        reply.resolve("null");
    } else {
        reply.reject(result.error());
    }
}

// The permission commands block until the desktop answers: they run on a blocking worker and
// answer whenever ready; a worker that fails answers "denied".
void answer_from_worker(std::shared_ptr<platform::invoke_reply> reply, std::string (*query)()) {
    // The reply is shared so the completion callback can own it after handle_command returns; a
    // worker failure resolves with "denied" rather than rejecting.
    runtime::run_blocking_then<std::string>(
        query, [reply = std::move(reply)](std::expected<std::string, std::string> result) {
            reply->resolve(json_string_value(result.value_or("denied")));
        });
}

} // namespace

// Each call passes three checks in order: admission for this window and page, a known command, and
// decodable arguments. The first check that fails rejects the reply. Otherwise each case answers
// once, either directly or through a worker.
void handle_command(handle& app, platform::web_window& window, platform::invoke_call call,
                    std::shared_ptr<platform::invoke_reply> reply) {
    if (!admits_call(app.permissions, window.label(), call.page_url, call.shown_page,
                     call.command)) {
        reply->reject(not_allowed_text(call.command));
        return;
    }
    std::optional<command_info> info = find_command(call.command);
    if (!info) {
        reply->reject(not_found_text(call.command));
        return;
    }
    auto arguments = decode_arguments(info->id, call.arguments);
    if (!arguments) {
        reply->reject(arguments.error());
        return;
    }
    switch (info->id) {
    case command::notify: {
        // std::get relies on decode_arguments holding the alternative that matches info->id; any
        // other would throw.
        auto& n = std::get<notify_arguments>(*arguments);
        notifications::notify(n.id, n.title, n.body, n.url);
        reply->resolve("null");
        return;
    }
    // Unlike notify and remove_notification, which resolve at once, set_badge and
    // open_external_url pass their own result on.
    case command::set_badge:
        answer(*reply, notifications::set_badge(std::get<set_badge_arguments>(*arguments).count));
        return;
    case command::open_external_url:
        answer(*reply,
               web::open_external_url(std::get<open_external_url_arguments>(*arguments).url));
        return;
    case command::remove_notification:
        notifications::remove_notification(std::get<remove_notification_arguments>(*arguments).id);
        reply->resolve("null");
        return;
    case command::notification_permission:
        // The reply is moved away here, so this call must not use it again.
        answer_from_worker(std::move(reply), &notifications::notification_permission);
        return;
    case command::request_notification_permission:
        answer_from_worker(std::move(reply), &notifications::request_notification_permission);
        return;
    case command::open_notification_settings:
        notifications::open_notification_settings();
        reply->resolve("null");
        return;
    }
}

} // namespace kelu::app
