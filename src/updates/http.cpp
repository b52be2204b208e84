#include "updates/http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace kelu::updates {
namespace {

constexpr int max_redirects = 10;
constexpr gsize read_size = 64 * 1024;
constexpr int keepalive_seconds = 60;

struct exchange {
    const http_request* request = nullptr;
    GTlsDatabase* extra_authorities = nullptr; // development builds only
    GSocket* socket = nullptr;                 // the connection's, once it is up
};

// Development builds: a certificate the system does not trust is accepted when the extra
// authorities vouch for it for the host asked.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* certificate,
                               GTlsCertificateFlags, gpointer data) {
    auto* x = static_cast<exchange*>(data);
    if (!x->extra_authorities) {
        return FALSE;
    }
    // The certificate is checked against the host asked for; the port plays no part (a URL
    // without one has none to give).
    g_autoptr(GSocketConnectable) identity =
        g_network_address_new(g_uri_get_host(soup_message_get_uri(message)), 0);
    GTlsCertificateFlags problems = g_tls_database_verify_chain(
        x->extra_authorities, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
        nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    return problems == 0 ? TRUE : FALSE;
}

// The session's I/O time-out bounds the connection and its TLS handshake (the connect time-out).
// Once the connection is up, each wait for the server's next bytes gets the stall window instead,
// and the socket sends keep-alive probes so that a peer gone silent is noticed by the system too.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                      gpointer data) {
    auto* x = static_cast<exchange*>(data);
    if (event == G_SOCKET_CLIENT_CONNECTED && G_IS_SOCKET_CONNECTION(connection)) {
        x->socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(connection));
        g_socket_set_keepalive(x->socket, TRUE);
        g_socket_set_option(x->socket, IPPROTO_TCP, TCP_KEEPIDLE, keepalive_seconds, nullptr);
        g_socket_set_option(x->socket, IPPROTO_TCP, TCP_KEEPINTVL, keepalive_seconds, nullptr);
    } else if (event == G_SOCKET_CLIENT_COMPLETE && x->socket) {
        g_socket_set_timeout(x->socket,
                             static_cast<guint>(x->request->limits.stall_window.count()));
    }
}

bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string failure(const http_request& request, const GError* error) {
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    return "request to " + request.url + (timed_out ? " timed out: " : " failed: ") +
           (error ? error->message : "unknown error");
}

// Reads the 2xx body of an answer into its response, within the caller's bound.
std::expected<http_response, std::string>
read_body(const http_request& request, SoupMessage* message, GInputStream* stream, guint status) {
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    std::optional<std::uint64_t> total;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        total = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    auto too_large = [&request] {
        return std::unexpected("answer from " + request.url + " is larger than " +
                               std::to_string(request.max_body) + " bytes");
    };
    http_response response{static_cast<long>(status), {}};
    if (total) {
        if (*total > request.max_body) {
            return too_large();
        }
        response.body.reserve(*total);
    }
    std::string piece(read_size, '\0');
    for (;;) {
        g_autoptr(GError) error = nullptr;
        gssize got = g_input_stream_read(stream, piece.data(), piece.size(), nullptr, &error);
        if (got < 0) {
            return std::unexpected(failure(request, error));
        }
        if (got == 0) {
            break;
        }
        auto length = static_cast<std::size_t>(got);
        if (response.body.size() + length > request.max_body) {
            return too_large();
        }
        std::string_view received(piece.data(), length);
        response.body.append(received);
        if (request.on_data) {
            request.on_data(received);
        }
        if (request.on_chunk) {
            request.on_chunk(length, total);
        }
    }
    if (total && response.body.size() != *total) {
        return std::unexpected("the answer from " + request.url + " ended after " +
                               std::to_string(response.body.size()) + " of " +
                               std::to_string(*total) + " bytes");
    }
    return response;
}

} // namespace

std::expected<http_response, std::string> http_get(const http_request& request) {
    // The session and everything it schedules belong to this call, on this thread.
    g_autoptr(GMainContext) context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct pop_context {
        GMainContext* context;
        ~pop_context() { g_main_context_pop_thread_default(context); }
    } popped{context};

    exchange x{.request = &request};
    g_autoptr(GTlsDatabase) extra = nullptr;
    if (request.extra_ca_file) {
        g_autoptr(GError) error = nullptr;
        extra = g_tls_file_database_new(request.extra_ca_file->c_str(), &error);
        if (!extra) {
            return std::unexpected("cannot read the extra certificates " +
                                   request.extra_ca_file->string() + ": " + error->message);
        }
        x.extra_authorities = extra;
    }

    g_autoptr(SoupSession) session = soup_session_new_with_options(
        "user-agent", request.user_agent.c_str(), "timeout",
        static_cast<guint>(request.limits.connect_timeout.count()), "idle-timeout", 0u, nullptr);
    soup_session_set_proxy_resolver(session, nullptr); // no proxy, whatever the desktop says
    // Answers arrive as sent: the size bound applies to the bytes on the wire.
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GUri) uri =
            g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
        if (!uri || g_strcmp0(g_uri_get_scheme(uri), "https") != 0) {
            return std::unexpected("request to " + request.url + " failed: " + url +
                                   " is not an https URL");
        }
        g_autoptr(SoupMessage) message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        soup_message_headers_replace(soup_message_get_request_headers(message), "Accept",
                                     request.accept.c_str());
        x.socket = nullptr;
        g_signal_connect(message, "accept-certificate", G_CALLBACK(on_accept_certificate), &x);
        g_signal_connect(message, "network-event", G_CALLBACK(on_network_event), &x);

        g_autoptr(GInputStream) stream = soup_session_send(session, message, nullptr, &error);
        if (!stream) {
            return std::unexpected(failure(request, error));
        }
        guint status = soup_message_get_status(message);
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
        if (is_redirect(status) && location) {
            if (redirects == max_redirects) {
                return std::unexpected("request to " + request.url + " failed: more than " +
                                       std::to_string(max_redirects) + " redirects");
            }
            g_autoptr(GUri) next = g_uri_parse_relative(
                uri, location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
            if (!next) {
                return std::unexpected("request to " + request.url +
                                       " failed: a redirect to an invalid URL");
            }
            g_autofree char* text = g_uri_to_string(next);
            url = text;
            continue;
        }
        if (status < 200 || status > 299) {
            return http_response{static_cast<long>(status), {}};
        }
        return read_body(request, message, stream, status);
    }
}

} // namespace kelu::updates
