// SPDX-License-Identifier: BSD-2-Clause
// The crews of kept threads: every body runs at once on a thread of its
// own, the threads come back for the next crew, and a child of fork, which
// has none of them, still gets a crew that ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "common/task_pool.hpp"

using namespace prefix4free;

namespace {

// Runs a crew of n whose bodies each wait until all n are running: it ends
// only when they run at once. Returns the threads that ran them.
std::set<std::thread::id> crew_all_at_once(unsigned n) {
    std::mutex mutex;
    std::condition_variable all_in;
    unsigned in = 0;
    bool timed_out = false;
    std::set<std::thread::id> ids;
    {
        Crew crew = start_crew(n, [&] {
            std::unique_lock<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
            if (++in == n) all_in.notify_all();
            if (!all_in.wait_for(lock, std::chrono::seconds(20), [&] { return in == n; })) timed_out = true;
        });
        EXPECT_EQ(crew.size(), n);
    }  // the crew's end waited for here
    EXPECT_FALSE(timed_out) << "the bodies did not run at once";
    EXPECT_EQ(ids.size(), n);
    return ids;
}

TEST(Crew, RunsEveryBodyAtOnceAndKeepsItsThreadsForTheNext) {
    // No more than are kept idle: twice the processors.
    const unsigned n = std::min(6u, 2 * available_processors());
    const std::set<std::thread::id> first = crew_all_at_once(n);
    EXPECT_EQ(first.count(std::this_thread::get_id()), 0u) << "a body ran on the caller's thread";
    // The next crew, as soon as this one has ended, on the same threads.
    const std::set<std::thread::id> second = crew_all_at_once(n);
    EXPECT_EQ(first, second);
    // One more than that: one new thread beside them.
    const std::set<std::thread::id> larger = crew_all_at_once(n + 1);
    std::size_t shared = 0;
    for (const std::thread::id id : larger) shared += first.count(id);
    EXPECT_EQ(shared, n);
}

TEST(Crew, WaitForSaysWhenTheBodiesHaveReturned) {
    std::atomic<bool> release{false};
    Crew crew = start_crew(3, [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_FALSE(crew.wait_for(std::chrono::milliseconds(20)));
    release = true;
    EXPECT_TRUE(crew.wait_for(std::chrono::seconds(20)));
}

TEST(Crew, AChildOfForkStartsItsOwnThreads) {
    crew_all_at_once(4);  // kept idle in this process, and not in its child
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> ran{0};
        {
            Crew crew = start_crew(4, [&] { ++ran; });
        }
        _exit(ran.load() == 4 ? 0 : 1);
    }
    // A child whose crew waited on its parent's threads would hang.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child's crew never ended";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
