// libFuzzer target for the URL library: no input may crash it, trip a sanitizer or break one of
// the properties in url_properties.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto broken = kelu::url::testing::broken_property(input)) {
        std::fprintf(stderr, "property broken: %.*s\n", int(broken->size()), broken->data());
        std::abort();
    }
    return 0;
}
