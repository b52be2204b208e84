// The person's preferred language for the native module's C interface. Kept in a file of its own:
// it needs nothing from the notification backend.

#include <cstdlib>

#include "native/kelu_native.h"
#include "native/language.h"

namespace {

std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

extern "C" void kelu_preferred_language(char* buffer, int64_t capacity) {
    using namespace kelu::native;
    copy_terminated(preferred_language_tag({variable("LANGUAGE"), variable("LC_ALL"),
                                            variable("LC_MESSAGES"), variable("LANG")}),
                    buffer, capacity);
}
