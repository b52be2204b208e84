// The web-process side of the page API. It gives the main frame of every page, and only the main
// frame, a function invoke(command, args) that sends the call to the application and returns a
// promise of its answer. Sub-frames of any origin get nothing.
//
// Trust boundary: this code runs in the web process, next to page content, and is the less trusted
// side. It does no permission check of its own: every call carries the URL of the page at the
// moment of the call, and the application decides from that URL, the window the page is in and the
// command. Each call's answer is delivered to that call's own promise through the reply of its own
// message, so a page that navigated away or a window that closed never receives another page's
// answer.
#include <memory>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "webext/invoke_protocol.h"

namespace {

namespace protocol = kelu::invoke_protocol;

// What an invoke function needs: the page to send through and the frame whose URL it reports.
struct invoke_target {
    WebKitWebPage* page;
    WebKitFrame* frame;

    invoke_target(WebKitWebPage* p, WebKitFrame* f)
        : page(WEBKIT_WEB_PAGE(g_object_ref(p))), frame(WEBKIT_FRAME(g_object_ref(f))) {}
    invoke_target(const invoke_target&) = delete;
    invoke_target& operator=(const invoke_target&) = delete;
    ~invoke_target() {
        g_object_unref(frame);
        g_object_unref(page);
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
    // The page's URL at the moment of the call: the application checks it, not this process.
    const char* uri = webkit_frame_get_uri(request->target->frame);
    GVariant* parameters =
        g_variant_new(protocol::call_format, uri ? uri : "", request->command, request->arguments);
    WebKitUserMessage* message = webkit_user_message_new(protocol::call_message, parameters);
    auto call = std::make_unique<pending_call>(resolve, reject);
    webkit_web_page_send_message_to_view(request->target->page, message, nullptr, &on_reply,
                                         call.release());
}

JSCValue* on_invoke(JSCValue* command, JSCValue* arguments, gpointer data) {
    JSCContext* context = jsc_value_get_context(command);
    if (!jsc_value_is_string(command)) {
        jsc_context_throw_with_name(context, "TypeError", "invoke: the command must be a string");
        return jsc_value_new_undefined(context);
    }
    g_autofree char* name = jsc_value_to_string(command);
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
    call_request request{static_cast<invoke_target*>(data), name, json};
    return jsc_value_new_promise(context, &send_call, &request);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto target = std::make_unique<invoke_target>(page, frame);
    g_autoptr(JSCValue) function = jsc_value_new_function(
        context, protocol::function_name, G_CALLBACK(&on_invoke), target.release(),
        [](gpointer data) {
            std::unique_ptr<invoke_target> done(static_cast<invoke_target*>(data));
        },
        JSC_TYPE_VALUE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
    // Neither writable nor configurable: page scripts cannot replace it.
    jsc_value_object_define_property_data(global, protocol::function_name,
                                          static_cast<JSCValuePropertyFlags>(0), function);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(&on_window_object_cleared), nullptr);
}
