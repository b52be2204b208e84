// libFuzzer target for the bundle tree model and its link resolver: no input may crash it, trip a
// sanitizer or break a property of bundle_tree_properties.h.
#include <cstddef>
#include <cstdint>

#include "bundle_tree_properties.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kelu::testing::stop_if_broken(
        kelu::updates::testing::broken_bundle_tree_property(kelu::testing::input_text(data, size)));
}
