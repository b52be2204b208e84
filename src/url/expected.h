// The result type of the URL library: std::expected, under the library's own names.
#pragma once

#include <expected>

namespace kelu::url {
using std::expected;
using std::unexpected;
} // namespace kelu::url
