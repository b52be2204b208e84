// The URL Standard's host parser: domains through UTS #46 (ICU), IPv4 and IPv6 addresses, opaque
// hosts of non-special URLs. Internal to the URL library; pure, any thread (the ICU converter is
// immutable once built). Failures are parse_error values as listed in url.h.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

namespace kelu::url::detail {

struct parsed_host {
    url::host_kind kind;
    std::string serialized; // IPv6 in brackets
};

// input is the host text as written in the URL (percent escapes not yet decoded). Opaque parsing
// is used for non-special URLs.
expected<parsed_host, parse_error> parse_host(std::string_view input, bool opaque);

// Domain to ASCII without strictness: an ASCII domain is lower-cased; any other goes through
// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and
// CheckJoiners on, nontransitional processing. Then an empty result or a forbidden domain code
// point fails.
expected<std::string, parse_error> domain_to_ascii(std::string_view domain);

} // namespace kelu::url::detail
