// This test program links its own kelu_preferred_language in place of the native module's, so the
// tests choose the person's language and count how often the module is asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kelu::strings::testing_support {

// What the fake reports (bytes, written with strlcpy semantics) and how it was called.
void set_reported_language(std::string bytes);
int language_queries();
std::int64_t last_capacity();

} // namespace kelu::strings::testing_support
