// One HTTPS GET for the updater (the manifest, the package), with libcurl.
// Called on the updater's worker thread; blocks until the answer has been read. There is no
// time-out and no proxy. Only https is spoken, redirects included. A transport failure or an
// answer larger than the caller's bound is an error; any HTTP status is a response.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelu::updates {

struct http_request {
    std::string url;
    std::string accept;
    std::string user_agent;
    // Development builds: certificates trusted in addition to the system's.
    std::optional<std::filesystem::path> extra_ca_file;
    // The body may not be larger; a bigger announced or received body fails the request.
    std::uint64_t max_body = 0;
    // Each received piece of a 2xx body: its bytes, then its size with the Content-Length, when
    // that was a decimal number.
    std::function<void(std::string_view piece)> on_data;
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
};

struct http_response {
    long status = 0;
    std::string body; // only read for a 2xx status
};

std::expected<http_response, std::string> http_get(const http_request& request);

// The Content-Length value when it is a decimal number.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

} // namespace kelu::updates
