/*
 * Tests the runtime layer: posting work to the main loop, one-shot and repeating timers, blocking
 * worker jobs whose results return on the main thread, threads with a chosen stack, the guarded
 * wrapper, whole-file reads, finding the running program, and per-module tracing. The asynchronous
 * tests queue work and then pump the main loop with run_until or run_for, so callbacks run on the
 * test's own thread. Two checks depend on how many workers exist or on a lowered process limit, so
 * each runs in a fresh child through a death test and reports only through its exit code.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/files.h"
#include "runtime/guard.h"
#include "runtime/main_loop.h"
#include "runtime/threads.h"
#include "runtime/trace.h"
#include "runtime/workers.h"
#include "support/run_until.h"

namespace kelu::runtime {
namespace {

using namespace std::chrono_literals;
using test::run_for;
using test::run_until;

TEST(post_to_main, runs_work_from_other_threads_on_the_main_loop_in_order) {
    std::vector<int> ran;
    std::vector<bool> on_main;
    // The poster is joined before the loop is pumped, so all 50 jobs are already queued when
    // run_until starts, and their order must survive the hand-off between threads.
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            post_to_main([&ran, &on_main, i] {
                ran.push_back(i);
                on_main.push_back(on_main_thread());
            });
        }
    });
    poster.join();
    ASSERT_TRUE(run_until([&] { return ran.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(ran[i], i);
        EXPECT_TRUE(on_main[i]);
    }
}

TEST(post_to_main, drops_an_exception_instead_of_ending_the_process) {
    bool after_throw = false;
    // The second job can only run if the loop survived the first one's throw.
    post_to_main([] { throw std::runtime_error("escaped"); });
    post_to_main([&] { after_throw = true; });
    EXPECT_TRUE(run_until([&] { return after_throw; }));
}

TEST(timers, after_runs_once_and_every_runs_until_cancelled) {
    int once = 0;
    int repeated = 0;
    timer single = after(20ms, [&] { ++once; });
    timer repeating = every(10ms, [&] { ++repeated; });
    ASSERT_TRUE(run_until([&] { return once == 1 && repeated >= 3; }));
    // A one-shot that has fired reports itself inactive, while the repeater stays active until
    // cancelled.
    EXPECT_FALSE(single.active());
    EXPECT_TRUE(repeating.active());
    repeating.cancel();
    // Snapshot the count at cancel time; 100 ms more of loop time spans ten of the old 10 ms
    // intervals, any of which would raise it.
    int stopped_at = repeated;
    run_for(100ms);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, stopped_at);
    EXPECT_FALSE(repeating.active());
}

TEST(timers, a_cancelled_or_destroyed_timer_never_runs) {
    bool cancelled_ran = false;
    bool destroyed_ran = false;
    timer cancelled = after(10ms, [&] { cancelled_ran = true; });
    cancelled.cancel();
    {
        // Goes out of scope at once, so its destructor alone must stop it.
        timer destroyed = after(10ms, [&] { destroyed_ran = true; });
    }
    timer moved_from = after(10ms, [&] { destroyed_ran = true; });
    // The move hands the pending callback to moved_to, and assigning an empty timer over moved_to
    // must then drop it, with nothing left armed in moved_from.
    timer moved_to = std::move(moved_from);
    moved_to = timer();
    run_for(80ms);
    EXPECT_FALSE(cancelled_ran);
    EXPECT_FALSE(destroyed_ran);
}

TEST(timers, cancelling_a_timer_that_has_run_leaves_other_timers_alone) {
    int first = 0;
    int second = 0;
    timer done = after(1ms, [&] { ++first; });
    ASSERT_TRUE(run_until([&] { return first == 1; }));
    timer other = every(5ms, [&] { ++second; });
    // done has already fired; cancelling it afterwards must not reach the newer repeating timer,
    // which still has to tick at least twice.
    done.cancel();
    EXPECT_TRUE(run_until([&] { return second >= 2; }));
}

// Two jobs that each wait until the other has started: run one after the other, neither would
// see the other start. Checked in a fresh process with exactly one idle worker, the case where a
// second job used to wait for the first one's worker.
void two_jobs_with_one_idle_worker() {
    // The warm-up job makes the pool start one worker, and after the sleep that worker sits idle;
    // finished counts this job plus the two below, hence the later target of 3.
    std::atomic<int> finished{0};
    // Exit codes 2 to 5 tell which step failed; only 0 passes the EXPECT_EXIT check.
    if (!run_blocking([&finished] { ++finished; }) ||
        !run_until([&] { return finished == 1; }, 10s)) {
        ::_exit(2);
    }
    std::this_thread::sleep_for(50ms); // the worker is back waiting for work
    // Captured by copy, so each job holds the latch itself. Each job counts down, then polls for
    // up to 5 s until the other has too; met reaches 2 only if both ran at the same time.
    auto both_started = std::make_shared<std::latch>(2);
    std::atomic<int> met{0};
    for (int job = 0; job < 2; ++job) {
        auto submitted = run_blocking([both_started, &met, &finished] {
            both_started->count_down();
            const auto give_up = std::chrono::steady_clock::now() + 5s;
            while (!both_started->try_wait() && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(1ms);
            }
            if (both_started->try_wait()) {
                ++met;
            }
            ++finished;
        });
        if (!submitted) {
            ::_exit(3);
        }
    }
    if (!run_until([&] { return finished == 3; }, 20s)) {
        ::_exit(4);
    }
    ::_exit(met == 2 ? 0 : 5);
}

TEST(blocking_workers, give_each_job_a_worker_of_its_own_at_once) {
    // The threadsafe style re-runs the test binary for the child, so the child starts with no
    // workers left from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(two_jobs_with_one_idle_worker(), ::testing::ExitedWithCode(0), "");
}

TEST(blocking_workers, hand_results_and_failures_back_on_the_main_thread) {
    std::optional<std::expected<int, std::string>> answer;
    std::optional<std::expected<int, std::string>> failure;
    bool answered_on_main = false;
    // The job runs on a worker; its return value, or the message of an exception it throws,
    // reaches the callback as an expected on the main loop.
    run_blocking_then<int>([] { return 42; },
                           [&](std::expected<int, std::string> result) {
                               answered_on_main = on_main_thread();
                               answer = result;
                           });
    run_blocking_then<int>([]() -> int { throw std::runtime_error("query failed"); },
                           [&](std::expected<int, std::string> result) { failure = result; });
    ASSERT_TRUE(run_until([&] { return answer && failure; }));
    EXPECT_TRUE(answered_on_main);
    EXPECT_EQ(**answer, 42);
    ASSERT_FALSE(*failure);
    EXPECT_EQ(failure->error(), "query failed");
}

// Run in a fresh process as a user that may start no more threads: a job cannot get a worker,
// the caller hears of it as an error on the main loop, and the process goes on.
void answer_without_a_worker() {
    // Sets the group before the user, since once setuid drops root the group can no longer be
    // changed; the process limit of one then keeps the pool from creating a thread.
    const rlimit one{1, 1};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) {
        ::_exit(2);
    }
    std::optional<std::expected<std::string, std::string>> answer;
    run_blocking_then<std::string>(
        [] { return std::string("granted"); },
        [&](std::expected<std::string, std::string> result) { answer = result; });
    // Even with no worker the callback must arrive within 10 s as an error whose text begins with
    // the fixed prefix.
    if (!run_until([&] { return answer.has_value(); }, 10s)) {
        ::_exit(3);
    }
    // The permission commands answer "denied" for a job that could not run.
    bool refused = !*answer && answer->value_or("denied") == "denied" &&
                   answer->error().starts_with("cannot start a worker: ");
    ::_exit(refused ? 0 : 4);
}

TEST(blocking_workers, report_a_worker_that_cannot_start_to_the_caller) {
    // Changing user and lowering the process limit need root, so other users skip.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the check as a user with a process limit";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(answer_without_a_worker(), ::testing::ExitedWithCode(0), "");
}

TEST(threads, report_what_they_ran_and_drop_escaping_exceptions) {
    int ran = 0;
    // 8 << 20 asks for an 8 MiB stack; ran is already set when the call returns true.
    ASSERT_TRUE(run_on_thread_with_stack(8 << 20, "kelu-test", [&] { ran = 1; }));
    EXPECT_EQ(ran, 1);
    // A zero stack size is accepted too, and an exception escaping the function is swallowed while
    // the call still reports true.
    EXPECT_TRUE(run_on_thread_with_stack(0, "kelu-test", [] { throw std::logic_error("x"); }));
}

TEST(guarded, answers_with_a_default_value_when_the_callable_throws) {
    EXPECT_EQ(guarded([] { return 7; }), 7);
    // Anything thrown, here a plain int, gives the result type's default, 0 for int; extra
    // arguments are passed through to the callable.
    EXPECT_EQ(guarded([]() -> int { throw 1; }), 0);
    EXPECT_EQ(guarded([](int a, int b) { return a + b; }, 2, 3), 5);
}

TEST(files, read_whole_files_up_to_a_limit) {
    namespace fs = std::filesystem;
    // The pid in the name keeps parallel test runs from sharing one file.
    const fs::path file = fs::temp_directory_path() / ("kelu-read-" + std::to_string(::getpid()));
    // 200 KiB with a NUL at index 5 and a distinct last byte: a read that stopped at the NUL or
    // lost the final byte would not compare equal.
    std::string content(200 * 1024, 'x');
    content[5] = '\0';
    content.back() = 'y';
    { std::ofstream(file, std::ios::binary) << content; }
    EXPECT_EQ(read_file(file), content);
    EXPECT_EQ(read_file(file, content.size()), content);
    // A limit one byte short gives nullopt rather than a truncated string.
    EXPECT_EQ(read_file(file, content.size() - 1), std::nullopt);
    fs::remove(file);
    // A missing file and a directory both give nullopt.
    EXPECT_EQ(read_file(file), std::nullopt);
    EXPECT_EQ(read_file(fs::temp_directory_path()), std::nullopt) << "a folder is no file";
}

TEST(files, find_the_running_program) {
    auto program = running_program();
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(program->filename(), "runtime_test");
    // The test program lives in <build>/tests, not in a bundle's bin/.
    EXPECT_FALSE(running_bundle());
}

TEST(trace, is_off_until_enabled_and_then_only_for_the_named_modules) {
    EXPECT_FALSE(tracing("updates"));
    // The list is comma separated and the empty item between the commas does no harm; names match
    // whole, so "update" is not enabled by "updates".
    enable_trace("updates,,downloads");
    EXPECT_TRUE(tracing("updates"));
    EXPECT_TRUE(tracing("downloads"));
    EXPECT_FALSE(tracing("notifications"));
    EXPECT_FALSE(tracing("update"));
    enable_trace("all"); // the first choice stays
    EXPECT_FALSE(tracing("notifications"));
}

} // namespace
} // namespace kelu::runtime
