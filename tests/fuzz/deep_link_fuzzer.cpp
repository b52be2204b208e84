// libFuzzer target for the deep-link mapping: no input may crash it, trip a sanitizer or break a
// property of deep_link_properties.h.
#include <cstddef>
#include <cstdint>

#include "deep_link_properties.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelu::testing::stop_if_broken(
        kelu::web::testing::broken_deep_link_property(kelu::testing::input_text(data, size)));
}
