#include <string_view>
#include <vector>

#include "app/app.h"
#include "updates/install.h"

int main(int argc, char** argv) {
    // The one privileged step of installing an update, run through pkexec: it only swaps this
    // program's own bundle, and checks its arguments itself.
    if (argc >= 2 && argv[1] == kelu::updates::privileged_swap_flag) {
        std::vector<std::string_view> args(argv + 2, argv + argc);
        return kelu::updates::run_privileged_swap(args);
    }
    return kelu::app::run(argc, argv);
}
