#include "platform/web_context.h"

#include <algorithm>
#include <utility>

#include <gio/gio.h>

#include "platform/engine_quirks.h"
#include "platform/gobject.h"
#include "platform/web_window.h"
#include "runtime/guard.h"

namespace kelu::platform {

namespace {

gobject_ptr<WebKitWebContext>& context_slot() {
    static gobject_ptr<WebKitWebContext> context;
    return context;
}

web_context_options& options_slot() {
    static web_context_options options;
    return options;
}

const char* content_type_for(const std::string& path) {
    if (path.ends_with(".html")) {
        return "text/html; charset=utf-8";
    }
    if (path.ends_with(".png")) {
        return "image/png";
    }
    if (path.ends_with(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (path.ends_with(".css")) {
        return "text/css; charset=utf-8";
    }
    return "application/octet-stream";
}

// Serves exactly the listed embedded files; anything else (other paths, other hosts, "..") is not
// found, so no page can read other resources compiled into the program. Errors carry a fixed text:
// nothing of the request may come back, since the engine shows an error's text as a page.
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    const asset_scheme& assets = options_slot().assets;
    std::string path = webkit_uri_scheme_request_get_path(request);
    g_autoptr(GUri) uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    bool right_host = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
    bool listed = std::ranges::find(assets.files, path) != assets.files.end();
    g_autoptr(GError) not_found =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    if (!right_host || !listed) {
        webkit_uri_scheme_request_finish_error(request, not_found);
        return;
    }
    std::string resource = assets.resource_prefix + path.substr(1);
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        webkit_uri_scheme_request_finish_error(request, not_found);
        return;
    }
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type_for(path));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The application's own downloads (start_own_download) are marked, and the engine may announce
// one while it is being started, before the mark is set.
constexpr const char* own_download_mark = "kelu-own-download";
bool starting_own_download = false;

download_hooks& download_hooks_slot() {
    static download_hooks hooks;
    return hooks;
}

// The window whose view started a download, if it still exists.
web_window* window_of(WebKitWebView* view) {
    for (web_window* window : all_windows()) {
        if (window->view() == view) {
            return window;
        }
    }
    return nullptr;
}

// Follows one download from its start: asks the hooks for its destination, tells them when the
// engine writes it and how it ended. The engine reports a failure (a cancel included) before it
// reports the end.
void on_download_started(WebKitWebContext*, WebKitDownload* download) {
    if (starting_own_download || g_object_get_data(G_OBJECT(download), own_download_mark)) {
        return;
    }
    struct tracked {
        download_request request;
        std::string destination;
        bool failed = false;
    };
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    auto state = std::make_shared<tracked>(tracked{
        {uri ? uri : "", "", window_of(webkit_download_get_web_view(download))}, "", false});
    connect<gboolean(WebKitDownload*, gchar*)>(
        download, "decide-destination",
        [state](WebKitDownload* started, gchar* suggested) -> gboolean {
            state->request.suggested_name = suggested ? suggested : "";
            const download_hooks& hooks = download_hooks_slot();
            // A hook that fails cancels the download: left undecided, the engine would pick a
            // place of its own.
            std::optional<std::string> destination = runtime::guarded([&] {
                return hooks.destination ? hooks.destination(state->request) : std::nullopt;
            });
            if (!destination) {
                webkit_download_cancel(started);
                return TRUE;
            }
            state->destination = *destination;
            webkit_download_set_allow_overwrite(started, TRUE); // the hook reserved the file
            webkit_download_set_destination(started, destination->c_str());
            return TRUE;
        })
        .release();
    auto on_writing = [state](WebKitDownload*, gchar*) {
        const download_hooks& hooks = download_hooks_slot();
        if (hooks.writing && !state->destination.empty()) {
            hooks.writing(state->request, state->destination);
        }
    };
    connect<void(WebKitDownload*, gchar*)>(download, "created-destination", on_writing).release();
    connect<void(WebKitDownload*, GError*)>(download, "failed", [state](WebKitDownload*, GError*) {
        state->failed = true;
    }).release();
    connect<void(WebKitDownload*)>(download, "finished", [state](WebKitDownload* ended) {
        const download_hooks& hooks = download_hooks_slot();
        if (hooks.finished) {
            bool success = !state->failed && !quirks::download_cut_short(ended);
            hooks.finished(state->request, state->destination, success);
        }
    }).release();
}

std::expected<void, std::string> trust_certificates(WebKitWebContext* context,
                                                    const std::filesystem::path& file) {
    g_autoptr(GError) error = nullptr;
    GList* certificates = g_tls_certificate_list_new_from_file(file.c_str(), &error);
    if (!certificates) {
        return std::unexpected("cannot read trusted certificates from " + file.string() + ": " +
                               (error ? error->message : "no certificate in file"));
    }
    for (GList* item = certificates; item; item = item->next) {
        auto* certificate = G_TLS_CERTIFICATE(item->data);
        g_autoptr(GPtrArray) names = g_tls_certificate_get_dns_names(certificate);
        for (guint i = 0; names && i < names->len; ++i) {
            auto* name = static_cast<GBytes*>(g_ptr_array_index(names, i));
            std::string host(static_cast<const char*>(g_bytes_get_data(name, nullptr)),
                             g_bytes_get_size(name));
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
        }
        g_autoptr(GPtrArray) addresses = g_tls_certificate_get_ip_addresses(certificate);
        for (guint i = 0; addresses && i < addresses->len; ++i) {
            auto* address = G_INET_ADDRESS(g_ptr_array_index(addresses, i));
            g_autofree char* host = g_inet_address_to_string(address);
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
        }
    }
    g_list_free_full(certificates, g_object_unref);
    return {};
}

} // namespace

std::expected<void, std::string> create_web_context(const web_context_options& options) {
    options_slot() = options;

    // The site's cookies and storage persist between runs, in the application's own folders.
    std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / options.identifier;
    std::filesystem::path cache =
        std::filesystem::path(g_get_user_cache_dir()) / options.identifier;
    auto manager = gobject_ptr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", (data / "web").c_str(),
                                        "base-cache-directory", (cache / "web").c_str(), nullptr));
    auto context = gobject_ptr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    // One long-lived site, not a browser: a document browser's smaller memory caches and short
    // back-forward list are enough for it, and it keeps a disk cache. In long use the web process
    // needed no more memory with them than with the browser's.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context.get()), (data / "cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    g_signal_connect(context.get(), "download-started", G_CALLBACK(&on_download_started), nullptr);
    webkit_web_context_register_uri_scheme(context.get(), options.assets.scheme.c_str(),
                                           &on_asset_request, nullptr, nullptr);
    // Secure, so the launch page is a secure context that may probe the https service.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, options.assets.scheme.c_str());

    if (!options.languages.empty()) {
        std::vector<const char*> languages;
        for (const std::string& language : options.languages) {
            languages.push_back(language.c_str());
        }
        languages.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context.get(), languages.data());
    }
    if (options.web_extensions_dir) {
        webkit_web_context_set_web_extensions_directory(context.get(),
                                                        options.web_extensions_dir->c_str());
    }
    if (options.trusted_certificates) {
        if (auto trusted = trust_certificates(context.get(), *options.trusted_certificates);
            !trusted) {
            return trusted;
        }
    }
    context_slot() = std::move(context);
    return {};
}

gobject_ptr<WebKitDownload> start_own_download(const std::string& uri) {
    starting_own_download = true;
    auto download = gobject_ptr<WebKitDownload>::adopt(
        webkit_web_context_download_uri(web_context(), uri.c_str()));
    starting_own_download = false;
    g_object_set_data(G_OBJECT(download.get()), own_download_mark, GINT_TO_POINTER(1));
    return download;
}

void set_download_hooks(download_hooks hooks) {
    download_hooks_slot() = std::move(hooks);
}

void enable_spell_checking(const std::vector<std::string>& dictionaries) {
    WebKitWebContext* context = web_context();
    if (!context || dictionaries.empty()) {
        return;
    }
    std::vector<const char*> names;
    for (const std::string& name : dictionaries) {
        names.push_back(name.c_str());
    }
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

namespace {
std::function<void()>& first_use_slot() {
    static std::function<void()> first_use;
    return first_use;
}
} // namespace

void when_pages_first_used(std::function<void()> first_use) {
    first_use_slot() = std::move(first_use);
}

void note_page_used() {
    if (auto first_use = std::exchange(first_use_slot(), nullptr)) {
        runtime::guarded(first_use);
    }
}

WebKitWebContext* web_context() {
    return context_slot().get();
}

const web_context_options& web_context_settings() {
    return options_slot();
}

} // namespace kelu::platform
