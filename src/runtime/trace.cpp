/*
 * Parses the module list into a set that an atomic pointer publishes, then filters trace lines
 * against it and writes them.
 */
#include "runtime/trace.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace kelu::runtime {

namespace {

struct trace_modules {
    // std::less<> lets contains() take a string_view without building a string.
    std::set<std::string, std::less<>> names;
    bool all = false;
};

// Written once before any other thread runs, read afterwards.
std::atomic<const trace_modules*> enabled{nullptr};

} // namespace

void enable_trace(std::string_view modules) {
    auto chosen = std::make_unique<trace_modules>();
    // Splits on commas without trimming: "net, all,,x" gives the names "net", " all" and "x", and
    // all stays false.
    while (!modules.empty()) {
        auto comma = modules.find(',');
        std::string_view name = modules.substr(0, comma);
        if (name == "all") {
            chosen->all = true;
        } else if (!name.empty()) {
            chosen->names.emplace(name);
        }
        modules = comma == std::string_view::npos ? std::string_view{} : modules.substr(comma + 1);
    }
    // Kept for the rest of the process; enabling twice keeps the first choice.
    const trace_modules* expected = nullptr;
    // A later call's set fails the exchange and is freed by chosen.
    if (enabled.compare_exchange_strong(expected, chosen.get())) {
        chosen.release();
    }
}

bool tracing(std::string_view module) {
    const trace_modules* modules = enabled.load();
    return modules && (modules->all || modules->names.contains(module));
}

void trace(std::string_view module, std::string_view message) {
    if (!tracing(module)) {
        return;
    }
    static std::mutex writing;
    std::lock_guard lock(writing);
    // %.*s takes explicit lengths because string_view data need not end in a null byte; the mutex
    // keeps lines from different threads whole.
    std::fprintf(stderr, "kelu[%.*s]: %.*s\n", static_cast<int>(module.size()), module.data(),
                 static_cast<int>(message.size()), message.data());
}

} // namespace kelu::runtime
