// The development trace: failures that the product drops on purpose (update checks, downloads,
// notification posts) can be seen while debugging. Only the development program turns it on, for
// the modules named in its KELU_DEV_TRACE variable (comma-separated, or "all"); the product
// program prints nothing. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace kelu::runtime {

// Turns the trace on for the named modules. Called once at start-up, by the development program.
void enable_trace(std::string_view modules);

bool tracing(std::string_view module);

// Writes "kelu[<module>]: <message>" to standard error when the module is traced.
void trace(std::string_view module, std::string_view message);

} // namespace kelu::runtime
