// Misuses of build_script that must not compile. CTest compiles this file once per KELU_MISUSE_*
// case and expects the compiler's diagnostic; KELU_MISUSE_NONE is the control that must compile.
#include <string>

#include "url/json_string.h"

std::string misuse([[maybe_unused]] const char* runtime_format) {
    using kelu::url::build_script;
    using kelu::url::json_string;
    const json_string a("a");
#if defined(KELU_MISUSE_NONE)
    return build_script("f({},{})", a, a);
#elif defined(KELU_MISUSE_TOO_FEW_ARGUMENTS)
    return build_script("f({},{})", a);
#elif defined(KELU_MISUSE_TOO_MANY_ARGUMENTS)
    return build_script("f({})", a, a);
#elif defined(KELU_MISUSE_RAW_TEXT)
    return build_script("f({})", std::string("a"));
#elif defined(KELU_MISUSE_RUNTIME_FORMAT)
    return build_script(runtime_format, a);
#elif defined(KELU_MISUSE_LITERAL_OF_TEMPORARY)
    return std::string(json_string("a").literal());
#endif
}
