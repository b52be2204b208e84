// A stand-in for the program's main in privileged mode: the tests copy it into a bundle's bin/
// folder and run it there, as pkexec would run the installed program.
#include <string_view>
#include <vector>

#include "updates/install.h"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args.front() != kelu::updates::privileged_swap_flag) {
        return 64;
    }
    return kelu::updates::run_privileged_swap(std::span(args).subspan(1));
}
