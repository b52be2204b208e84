// A stand-in for the program's main in the privileged step: the tests copy it into a bundle's bin/
// folder and run it there, as pkexec would run the installed program. Built into it, like the
// program's own key and version: the tests' key "a" and the version 0.1.0.
//
// KELU_TEST_STOP_AFTER=<number of an install_step> makes it kill itself with SIGKILL right after
// that step, as a crash or a power cut would stop the installation there.
#include <csignal>
#include <cstdlib>
#include <string>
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
    step_observer stop;
    if (const char* step = std::getenv("KELU_TEST_STOP_AFTER")) {
        stop = [after = std::stoi(step)](install_step reached) {
            if (static_cast<int>(reached) == after) {
                std::raise(SIGKILL);
            }
        };
    }
    return run_privileged_install(
        std::span(args).subspan(1),
        {testing::public_key_base64(testing::make_test_key(1)), "0.1.0", *program}, stop);
}
