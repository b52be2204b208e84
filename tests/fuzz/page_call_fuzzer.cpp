// libFuzzer target for the decoding of page call arguments: no input may crash it, trip a sanitizer
// or break a property of page_call_properties.h.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "page_call_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelu::testing::stop_if_broken(
        kelu::app::testing::broken_page_call_property(kelu::testing::input_text(data, size)));
}
