// The web-process side of the page API. It gives the main frame of every page, and only the main
// frame, a function invoke(command, args) that sends the call to the application and returns a
// promise of its answer. Sub-frames of any origin get nothing.
//
// Trust boundary: this code runs in the web process, next to page content, and is the less trusted
// side; the application decides every call from the URL the call carries, the window the page is
// in, the page that window shows and the command. What this side guarantees is that a function
// acts only for the document it was given to: a frame outlives its documents, and a page could
// keep the function of its own document (or of a popup's) and call it after the frame has moved
// on to another site. So each call carries the URL its document had when the function was
// installed, and a function whose document is no longer its frame's current one is refused here,
// before anything is sent. Each call's answer is delivered to that call's own promise through the
// reply of its own message.
#include <memory>
#include <string>
#include <unordered_map>

#include <webkit2/webkit-web-extension.h>

#include "webext/invoke_protocol.h"

namespace {

namespace protocol = kelu::invoke_protocol;

// What an invoke function needs: the page to send through, the frame it was installed in and
// the URL of the document it was given to.
struct invoke_target;

// The target of each main frame's current window, so a window that the engine keeps for the
// frame's next document (an initial empty document followed by a page of the same origin) gets
// that document's URL. Web-process main thread only.
std::unordered_map<guint64, invoke_target*>& targets() {
    static std::unordered_map<guint64, invoke_target*> all;
    return all;
}

struct invoke_target {
    WebKitWebPage* page;
    WebKitFrame* frame;
    guint64 frame_id;
    std::string document_url;

    invoke_target(WebKitWebPage* p, WebKitFrame* f)
        : page(WEBKIT_WEB_PAGE(g_object_ref(p))), frame(WEBKIT_FRAME(g_object_ref(f))),
          frame_id(webkit_frame_get_id(f)) {
        const char* uri = webkit_frame_get_uri(f);
        document_url = uri ? uri : "";
        targets()[frame_id] = this;
    }
    invoke_target(const invoke_target&) = delete;
    invoke_target& operator=(const invoke_target&) = delete;
    ~invoke_target() {
        if (auto found = targets().find(frame_id);
            found != targets().end() && found->second == this) {
            targets().erase(found);
        }
        g_object_unref(frame);
        g_object_unref(page);
    }

    // True when `realm` (the context the function lives in) is the frame's current document's.
    // Both contexts are alive here, so the engine hands out one wrapper per global object.
    bool is_current(JSCContext* realm) const {
        g_autoptr(JSCContext) current =
            webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
        return current == realm;
    }
};

// The settling functions of one call's promise, kept until the application answers.
struct pending_call {
    JSCValue* resolve;
    JSCValue* reject;

    pending_call(JSCValue* res, JSCValue* rej)
        : resolve(JSC_VALUE(g_object_ref(res))), reject(JSC_VALUE(g_object_ref(rej))) {}
    pending_call(const pending_call&) = delete;
    pending_call& operator=(const pending_call&) = delete;
    ~pending_call() {
        g_object_unref(reject);
        g_object_unref(resolve);
    }

    void settle(JSCValue* function, JSCValue* value) {
        g_autoptr(JSCValue) ignored =
            jsc_value_function_call(function, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    }
    void fail(const char* text) {
        g_autoptr(JSCValue) message = jsc_value_new_string(jsc_value_get_context(reject), text);
        settle(reject, message);
    }
};

struct call_request {
    invoke_target* target;
    const char* command;
    const char* arguments;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<pending_call> call(static_cast<pending_call*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(WebKitUserMessage) reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        call->fail(error ? error->message : "no answer");
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::reply_format))) {
        call->fail("malformed answer");
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    if (!ok) {
        call->fail(text);
        return;
    }
    g_autoptr(JSCValue) value = jsc_value_new_from_json(jsc_value_get_context(call->resolve), text);
    call->settle(call->resolve, value);
}

void send_call(JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* request = static_cast<call_request*>(data);
    GVariant* parameters =
        g_variant_new(protocol::call_format, request->target->document_url.c_str(),
                      request->command, request->arguments);
    WebKitUserMessage* message = webkit_user_message_new(protocol::call_message, parameters);
    auto call = std::make_unique<pending_call>(resolve, reject);
    webkit_web_page_send_message_to_view(request->target->page, message, nullptr, &on_reply,
                                         call.release());
}

JSCValue* on_invoke(JSCValue* command, JSCValue* arguments, gpointer data) {
    auto* target = static_cast<invoke_target*>(data);
    JSCContext* context = jsc_value_get_context(command);
    if (!jsc_value_is_string(command)) {
        jsc_context_throw_with_name(context, "TypeError", "invoke: the command must be a string");
        return jsc_value_new_undefined(context);
    }
    g_autofree char* name = jsc_value_to_string(command);
    if (!target->is_current(context)) {
        // Thrown, not rejected: promise jobs of a document that has gone away never run, and the
        // caller (a page still alive) must learn of the refusal. The text is the application's
        // own refusal for pages it does not admit.
        jsc_context_throw_with_name_printf(context, "SecurityError",
                                           "Command %s not allowed by ACL", name);
        return jsc_value_new_undefined(context);
    }
    g_autofree char* json = nullptr;
    if (jsc_value_is_undefined(arguments) || jsc_value_is_null(arguments)) {
        json = g_strdup("{}");
    } else {
        json = jsc_value_to_json(arguments, 0);
        if (!json) { // a cycle or a BigInt leaves an exception pending; a function leaves none
            if (!jsc_context_get_exception(context)) {
                jsc_context_throw_with_name(context, "TypeError",
                                            "invoke: the arguments cannot be sent as JSON");
            }
            return jsc_value_new_undefined(context);
        }
    }
    call_request request{target, name, json};
    return jsc_value_new_promise(context, &send_call, &request);
}

constexpr const char* main_frame_key = "kelu-main-frame";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    g_object_set_data_full(G_OBJECT(page), main_frame_key, g_object_ref(frame), g_object_unref);
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    if (jsc_value_object_has_property(global, protocol::function_name)) {
        // The engine kept the window for a document of the same origin: its function now acts
        // for that document.
        if (auto found = targets().find(webkit_frame_get_id(frame)); found != targets().end()) {
            const char* uri = webkit_frame_get_uri(frame);
            found->second->document_url = uri ? uri : "";
        }
        return;
    }
    auto target = std::make_unique<invoke_target>(page, frame);
    g_autoptr(JSCValue) function = jsc_value_new_function(
        context, protocol::function_name, G_CALLBACK(&on_invoke), target.release(),
        [](gpointer data) {
            std::unique_ptr<invoke_target> done(static_cast<invoke_target*>(data));
        },
        JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    // Neither writable nor configurable: page scripts cannot replace it.
    jsc_value_object_define_property_data(global, protocol::function_name,
                                          static_cast<JSCValuePropertyFlags>(0), function);
}

// A script world of the extension's own: pages cannot change what scripts see in it, so what it
// reads of a window (here its number of sub-frames) is the engine's truth.
WebKitScriptWorld* inspection_world() {
    static WebKitScriptWorld* world = webkit_script_world_new_with_name("kelu-inspection");
    return world;
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::frames_message) != 0) {
        return FALSE;
    }
    auto* frame = static_cast<WebKitFrame*>(g_object_get_data(G_OBJECT(page), main_frame_key));
    if (!frame) {
        return FALSE; // unanswered: the application then hands nothing out
    }
    g_autoptr(JSCContext) context =
        webkit_frame_get_js_context_for_script_world(frame, inspection_world());
    g_autoptr(JSCValue) count = jsc_context_evaluate(context, "window.length", -1);
    gint32 sub_frames = count && jsc_value_is_number(count) ? jsc_value_to_int32(count) : -1;
    if (sub_frames < 0) {
        return FALSE;
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(protocol::frames_message,
                                         g_variant_new(protocol::frames_reply_format,
                                                       static_cast<guint32>(sub_frames))));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(&on_page_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(&on_window_object_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
}
