// libFuzzer target for the package unpacker: no input may crash it, trip a sanitizer or break a
// property of unpack_properties.h.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "unpack_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelu::testing::stop_if_broken(
        kelu::updates::testing::broken_unpack_property(kelu::testing::input_text(data, size)));
}
