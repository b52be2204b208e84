// Calls that a page's invoke function sends to the application, and their answers.
// The web view's window receives each call on the main thread; the reply object answers it once,
// on the main thread, at once or later. A reply dropped without an answer rejects the call, so no
// page waits for ever.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "platform/gobject.h"

namespace kelu::platform {

struct invoke_call {
    std::string page_url; // the calling page's URL, as its web process reported it
    std::string command;
    std::string arguments;  // JSON
    std::string shown_page; // what the view that received the call shows now, as the engine says
};

// Whether a message from a page is a call of its invoke function.
bool is_invoke_call(WebKitUserMessage* message);

// The call a message carries, or nothing when it is not in the call's format (the web process is
// the less trusted side: anything may arrive).
std::optional<invoke_call> decode_call(WebKitUserMessage* message);

class invoke_reply {
public:
    explicit invoke_reply(WebKitUserMessage* message);
    invoke_reply(const invoke_reply&) = delete;
    invoke_reply& operator=(const invoke_reply&) = delete;
    ~invoke_reply();

    void resolve(const std::string& json);
    void reject(const std::string& text);

private:
    void send(bool ok, const std::string& text);
    gobject_ptr<WebKitUserMessage> message_;
    bool answered_ = false;
};

} // namespace kelu::platform
