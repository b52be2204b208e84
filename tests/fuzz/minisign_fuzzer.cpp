// libFuzzer target for minisign key and signature decoding and verification: no input may crash it,
// trip a sanitizer or break a property of minisign_properties.h.
#include <cstddef>
#include <cstdint>

#include "fuzz_target.h"
#include "minisign_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelu::testing::stop_if_broken(
        kelu::updates::testing::broken_minisign_property(kelu::testing::input_text(data, size)));
}
