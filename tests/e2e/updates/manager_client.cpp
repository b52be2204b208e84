// Drives the real update manager for its end-to-end test, with a recorder in place of the
// desktop's notifications and of the "Restart to Update" item:
//   updates_manager_client check|menu|start [--interactive] [--interval SECONDS] [--checks N]
//                          [--wait N] --endpoint URL... --pubkey BASE64 --current VERSION
//                          --ca PEM --bundle FOLDER
// check runs one check and prints "done" when it has ended. menu starts the manager, starts N
// checks as the menus do, prints "returned", and ends once --wait notifications were posted.
// start starts the manager, prints "started" and runs until it is ended.
// Each notification prints "notify\t<id>\t<title>\t<body>"; enabling the item prints
// "restart-item enabled". Bad arguments print "error: <text>" on standard error and exit 2.
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "updates/manager.h"

namespace {

std::optional<long> number(std::string_view text) {
    long count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || count <= 0) {
        return std::nullopt;
    }
    return count;
}

// What the manager did, printed as it happens and counted for --wait.
class recorder {
public:
    void line(std::string_view text) {
        std::lock_guard lock(mutex_);
        std::cout << text << std::endl;
    }

    void notification(std::string_view id, std::string_view title, std::string_view body) {
        std::lock_guard lock(mutex_);
        std::cout << "notify\t" << id << '\t' << title << '\t' << body << std::endl;
        ++notifications_;
        posted_.notify_all();
    }

    bool wait_for(long count, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, bound, [&] { return notifications_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    long notifications_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    using namespace kelu::updates;
    if (argc < 2) {
        std::cerr << "error: no command\n";
        return 2;
    }
    const std::string_view command = argv[1];
    static recorder record;
    environment env;
    env.enable_restart_item = [] { record.line("restart-item enabled"); };
    env.notify = [](std::string_view id, std::string_view title, std::string_view body) {
        record.notification(id, title, body);
    };
    bool interactive = false;
    long checks = 1;
    long wait = 1;
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--interactive") {
            interactive = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "error: " << option << " takes a value\n";
            return 2;
        }
        const std::string value = argv[++i];
        std::optional<long> count = number(value);
        if (option == "--endpoint") {
            env.updater.endpoints.push_back(value);
        } else if (option == "--pubkey") {
            env.updater.pubkey = value;
        } else if (option == "--current") {
            env.updater.current_version = value;
        } else if (option == "--ca") {
            env.updater.extra_ca_file = value;
        } else if (option == "--bundle") {
            env.updater.bundle = value;
        } else if ((option == "--interval" || option == "--checks" || option == "--wait") &&
                   count) {
            if (option == "--interval") {
                env.check_interval = std::chrono::seconds(*count);
            } else {
                (option == "--checks" ? checks : wait) = *count;
            }
        } else {
            std::cerr << "error: bad option " << option << ' ' << value << '\n';
            return 2;
        }
    }

    if (command == "check") {
        check(env, interactive);
        record.line("done");
        return 0;
    }
    if (command != "menu" && command != "start") {
        std::cerr << "error: unknown command " << command << '\n';
        return 2;
    }
    if (auto started = start(std::move(env)); !started) {
        std::cerr << "error: failed to spawn thread: " << started.error() << '\n';
        return 1;
    }
    if (command == "start") {
        record.line("started");
        while (true) {
            pause();
        }
    }
    for (long i = 0; i < checks; ++i) {
        check_in_background(interactive);
    }
    record.line("returned");
    if (!record.wait_for(wait, std::chrono::seconds(120))) {
        std::cerr << "error: fewer notifications than awaited\n";
        return 1;
    }
    record.line("done");
    return 0;
}
