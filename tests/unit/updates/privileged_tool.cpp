// A stand-in for the program's main in the privileged step: the tests copy it into a bundle's bin/
// folder and run it there, as pkexec would run the installed program. Built into it, like the
// program's own key and version: the tests' key "a" and the version 0.1.0.
#include <string_view>
#include <vector>

#include "test_signing.h"
#include "updates/privileged.h"

int main(int argc, char** argv) {
    using namespace kelu::updates;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args.front() != install_update_flag) {
        return 64;
    }
    auto program = running_program_identity();
    if (!program) {
        return 70;
    }
    return run_privileged_install(
        std::span(args).subspan(1),
        {testing::public_key_base64(testing::make_test_key(1)), "0.1.0", *program});
}
