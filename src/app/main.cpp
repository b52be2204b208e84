#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "build_settings.h"
#include "updates/privileged.h"

int main(int argc, char** argv) {
    // The privileged step of installing an update, run through pkexec before anything else is set
    // up: it verifies the package it reads itself and only replaces this program's own bundle.
    if (argc >= 2 && argv[1] == kelu::updates::install_update_flag) {
        std::vector<std::string_view> args(argv + 2, argv + argc);
        return kelu::updates::run_privileged_install(args);
    }

    // Help, the version and mistakes are answered here, before the toolkit could start KELU or
    // hand anything to a running one; the toolkit's own options are not offered.
    char fallback_name[] = "kelu";
    char* program = argc >= 1 && argv[0] != nullptr ? argv[0] : fallback_name;
    std::vector<std::string_view> args(argv + (argc >= 1 ? 1 : 0), argv + argc);
    std::string name = std::filesystem::path(program).filename().string();
    auto request =
        kelu::app::read_command_line(name.empty() ? "kelu" : name, args, kelu::build::version);
    if (auto* answer = std::get_if<kelu::app::answer_and_exit>(&request)) {
        std::fputs(answer->text.c_str(), answer->to_standard_error ? stderr : stdout);
        return answer->status;
    }

    // The application sees the program and the URIs only.
    std::vector<char*> kept{program};
    for (std::size_t at : std::get<kelu::app::start_with_uris>(request).uris) {
        kept.push_back(argv[at + 1]);
    }
    kept.push_back(nullptr);
    return kelu::app::run(static_cast<int>(kept.size() - 1), kept.data());
}
