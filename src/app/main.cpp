#include <string_view>
#include <vector>

#include "app/app.h"
#include "updates/privileged.h"

int main(int argc, char** argv) {
    // The privileged step of installing an update, run through pkexec before anything else is set
    // up: it verifies the package it reads itself and only replaces this program's own bundle.
    if (argc >= 2 && argv[1] == kelu::updates::install_update_flag) {
        std::vector<std::string_view> args(argv + 2, argv + argc);
        return kelu::updates::run_privileged_install(args);
    }
    return kelu::app::run(argc, argv);
}
