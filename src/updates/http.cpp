#include "updates/http.h"

#include <charconv>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "runtime/files.h"

namespace kelu::updates {
namespace {

struct curl_deleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct slist_deleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct transfer {
    const http_request* request = nullptr;
    CURL* handle = nullptr;
    std::optional<std::uint64_t> total;
    std::string body;
    long refused_status = 0; // a non-2xx status whose body was not read
    bool too_large = false;
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Header lines of every response arrive here, redirects included; a status line starts a new
// response, so only the final one's Content-Length counts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->total.reset();
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        t->total = parse_content_length(trim(line.substr(15)));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t->refused_status = status;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->body.empty() && t->total) {
        if (*t->total > t->request->max_body) {
            t->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->body.reserve(*t->total);
    }
    if (t->body.size() + length > t->request->max_body) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, length);
    if (t->request->on_data) {
        t->request->on_data(std::string_view(data, length));
    }
    if (t->request->on_chunk) {
        t->request->on_chunk(length, t->total);
    }
    return length;
}

bool curl_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

} // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
        return std::nullopt;
    }
    return number;
}

std::expected<http_response, std::string> http_get(const http_request& request) {
    if (!curl_ready()) {
        return std::unexpected(std::string("libcurl failed to initialise"));
    }
    std::unique_ptr<CURL, curl_deleter> handle(curl_easy_init());
    if (!handle) {
        return std::unexpected(std::string("cannot create a libcurl handle"));
    }
    CURL* h = handle.get();
    transfer t;
    t.request = &request;
    t.handle = h;
    std::unique_ptr<curl_slist, slist_deleter> headers(
        curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    char error_text[CURL_ERROR_SIZE] = {};

    // The system's certificate authorities plus, in development builds, the extra ones.
    std::string ca_bundle;
    curl_blob ca_blob{};
    if (request.extra_ca_file) {
        auto extra = runtime::read_file(*request.extra_ca_file);
        if (!extra) {
            return std::unexpected("cannot read the extra certificates " +
                                   request.extra_ca_file->string());
        }
        char* system_bundle = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle) {
            ca_bundle = runtime::read_file(system_bundle).value_or("");
        }
        ca_bundle += "\n" + *extra;
        ca_blob = curl_blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca_blob);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(request.limits.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(request.limits.low_speed_bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.limits.low_speed_window.count()));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 60L);

    CURLcode result = curl_easy_perform(h);
    if (t.too_large) {
        return std::unexpected("answer from " + request.url + " is larger than " +
                               std::to_string(request.max_body) + " bytes");
    }
    if (t.refused_status != 0) {
        return http_response{t.refused_status, {}};
    }
    if (result != CURLE_OK) {
        return std::unexpected("request to " + request.url +
                               (result == CURLE_OPERATION_TIMEDOUT ? " timed out: " : " failed: ") +
                               (error_text[0] ? error_text : curl_easy_strerror(result)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return http_response{status, {}};
    }
    return http_response{status, std::move(t.body)};
}

} // namespace kelu::updates
