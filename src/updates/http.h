// One HTTPS GET for the updater (the manifest, the package), with the HTTP library the web engine
// itself uses (so no second TLS stack is loaded into the program). Called on the updater's worker
// thread; blocks until the answer has been read or the server stops sending (see transfer_limits).
// There is no proxy. Only https is spoken, redirects included. A transport failure, an answer cut
// short or one larger than the caller's bound is an error; any HTTP status is a response.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelu::updates {

// What ends a request whose server stops answering, so that it cannot hold its check for ever.
// There is no limit on the whole request: a download that still moves is never cut, however long it
// takes on a slow line. The connection also sends TCP keep-alive probes.
struct transfer_limits {
    // Name lookup, TCP and TLS handshakes.
    std::chrono::seconds connect_timeout{30};
    // Once connected: no byte from the server for this long fails the request; waiting for the
    // answer after the request was sent counts.
    std::chrono::seconds stall_window{60};
};

struct http_request {
    std::string url;
    std::string accept;
    std::string user_agent;
    // Development builds: certificates trusted in addition to the system's.
    std::optional<std::filesystem::path> extra_ca_file;
    // The body may not be larger; a bigger announced or received body fails the request.
    std::uint64_t max_body = 0;
    // Each received piece of a 2xx body: its bytes, then its size with the Content-Length, when
    // the answer announced one.
    std::function<void(std::string_view piece)> on_data;
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
    transfer_limits limits;
};

struct http_response {
    long status = 0;
    std::string body; // only read for a 2xx status
};

std::expected<http_response, std::string> http_get(const http_request& request);

} // namespace kelu::updates
