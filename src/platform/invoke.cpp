#include "platform/invoke.h"

#include "webext/invoke_protocol.h"

namespace kelu::platform {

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
