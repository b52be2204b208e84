// libFuzzer target for the update manifest reader: no input may crash it, trip a sanitizer or break
// a property of manifest_properties.h.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "manifest_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelu::testing::stop_if_broken(
        kelu::updates::testing::broken_manifest_property(kelu::testing::input_text(data, size)));
}
