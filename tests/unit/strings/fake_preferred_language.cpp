/*
 * Stands in for the native kelu_preferred_language call: it answers with a string the tests set,
 * counts the calls and records each call's capacity, with a mutex guarding the answer so a test
 * can change it while other threads ask.
 */
#include "fake_preferred_language.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "native/kelu_native.h"

namespace kelu::strings::testing_support {
namespace {

std::mutex mutex;
std::string reported = "en";
std::atomic<int> queries{0};
std::atomic<std::int64_t> capacity_seen{0};

} // namespace

void set_reported_language(std::string bytes) {
    const std::lock_guard lock(mutex);
    reported = std::move(bytes);
}

int language_queries() {
    return queries.load();
}

std::int64_t last_capacity() {
    return capacity_seen.load();
}

} // namespace kelu::strings::testing_support

extern "C" void kelu_preferred_language(char* buffer, int64_t capacity) {
    using namespace kelu::strings::testing_support;
    // Counted and recorded before the buffer check, so even a call with no room is seen.
    ++queries;
    capacity_seen = capacity;
    // A slow answer widens the window in which racing first callers of t() meet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (buffer == nullptr || capacity < 1) {
        return;
    }
    const std::lock_guard lock(mutex);
    // Copies at most capacity - 1 bytes and then terminates: with capacity 64 a 100-byte answer
    // becomes 63 bytes plus the NUL.
    const std::size_t length = std::min(reported.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, reported.data(), length);
    buffer[length] = '\0';
}
