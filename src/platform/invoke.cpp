/*
 * Turns page messages into invoke calls and answers each message at most once. decode_call checks
 * the message's name and parameter type before reading them. invoke_reply holds a reference to the
 * message until send replies, and a reply left unanswered rejects on destruction.
 */
#include "platform/invoke.h"

#include "webext/invoke_protocol.h"

namespace kelu::platform {

bool is_invoke_call(WebKitUserMessage* message) {
    return g_strcmp0(webkit_user_message_get_name(message), invoke_protocol::call_message) == 0;
}

std::optional<invoke_call> decode_call(WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!is_invoke_call(message) || !parameters ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(invoke_protocol::call_format))) {
        return std::nullopt;
    }
    const char* page = nullptr;
    const char* command = nullptr;
    const char* arguments = nullptr;
    // The &s formats borrow the variant's strings, but invoke_call's std::string fields copy them,
    // so the call does not depend on the message; shown_page stays empty here.
    g_variant_get(parameters, "(&s&s&s)", &page, &command, &arguments);
    return invoke_call{page, command, arguments, ""};
}

invoke_reply::invoke_reply(WebKitUserMessage* message)
    : message_(gobject_ptr<WebKitUserMessage>::ref(message)) {}

invoke_reply::~invoke_reply() {
    if (!answered_) {
        send(false, "no answer");
    }
}

void invoke_reply::resolve(const std::string& json) {
    send(true, json);
}

void invoke_reply::reject(const std::string& text) {
    send(false, text);
}

void invoke_reply::send(bool ok, const std::string& text) {
    if (answered_) {
        return;
    }
    answered_ = true;
    // Sending to a page that has gone away is a no-op inside the engine.
    webkit_user_message_send_reply(
        message_.get(),
        webkit_user_message_new(invoke_protocol::reply_message,
                                g_variant_new(invoke_protocol::reply_format, ok, text.c_str())));
}

} // namespace kelu::platform
