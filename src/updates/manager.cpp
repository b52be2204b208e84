#include "updates/manager.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "runtime/threads.h"
#include "runtime/trace.h"
#include "runtime/workers.h"
#include "strings/strings.h"
#include "updates/check_outcome.h"

namespace kelu::updates {

namespace {

// Set by start; each check holds its own reference.
std::mutex kept_mutex;
std::shared_ptr<const environment> kept;

void trace(std::string_view message) {
    runtime::trace("updates", message);
}

check_result run_updater(const settings& s) {
    auto made = create_updater(s);
    if (!made) {
        trace("cannot make the updater: " + made.error());
        return check_result::updater_failed;
    }
    auto found = made->check();
    if (!found) {
        trace("check failed: " + found.error());
        return check_result::check_failed;
    }
    if (!*found) {
        trace("no newer version");
        return check_result::no_update;
    }
    const update& offered = **found;
    // Nothing is shown while the package downloads. Two checks that find the same update both
    // install it: the installer locks the bundle, so the second installation waits for the first
    // to end and then puts the same version in place again.
    auto installed = made->download_and_install(
        offered, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!installed) {
        trace("cannot install " + offered.version + ": " + installed.error());
        return check_result::install_failed;
    }
    trace("installed " + offered.version);
    return check_result::installed;
}

void report(const environment& env, check_result result, bool interactive) {
    const check_outcome outcome = decide(result, interactive);
    if (outcome.enable_restart_item && env.enable_restart_item) {
        env.enable_restart_item();
    }
    if (auto shown = banner_for(outcome.notification, strings::t())) {
        env.notify(shown->id, shown->title, shown->body);
    }
}

// A check on a thread of the manager's own: what escapes it ends only this check.
void check_on_own_thread(const environment& env, bool interactive) {
    try {
        check(env, interactive);
    } catch (const std::exception& error) {
        trace(std::string("check ended by an error: ") + error.what());
    } catch (...) {
        trace("check ended by an error");
    }
}

} // namespace

std::expected<void, std::string> start(environment env) {
    auto shared = std::make_shared<const environment>(std::move(env));
    auto started = runtime::spawn_detached([shared] {
        while (true) {
            check_on_own_thread(*shared, false);
            std::this_thread::sleep_for(shared->check_interval);
        }
    });
    if (!started) {
        return std::unexpected(started.error());
    }
    std::lock_guard lock(kept_mutex);
    kept = std::move(shared);
    return {};
}

void check_in_background(bool interactive) {
    std::shared_ptr<const environment> env;
    {
        std::lock_guard lock(kept_mutex);
        env = kept;
    }
    if (!env) {
        trace("no check before the update manager has started");
        return;
    }
    auto started =
        runtime::run_blocking([env, interactive] { check_on_own_thread(*env, interactive); });
    if (!started) {
        trace("cannot start the check: " + started.error());
        report(*env, check_result::not_started, interactive);
    }
}

void check(const environment& env, bool interactive) {
    report(env, run_updater(env.updater), interactive);
}

} // namespace kelu::updates
