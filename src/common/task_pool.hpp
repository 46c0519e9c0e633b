// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A fixed set of worker threads running submitted tasks in order of
// submission; each task's result (or exception) comes back through a future.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace prefix4free {

class TaskPool {
public:
    explicit TaskPool(unsigned threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    unsigned size() const { return unsigned(workers_.size()); }
    std::future<void> submit(std::function<void()> task);

    // Runs body(i) for every i in [0, count) on the workers and waits for
    // all of them; the first exception thrown is rethrown here.
    void run_all(std::size_t count, const std::function<void(std::size_t)>& body);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Starts count threads running body, or as many as memory allows, at least
// one: a Failure when not even one starts.
std::vector<std::thread> start_threads(unsigned count, const std::function<void()>& body);

// Threads that run one body each and wait, once it has returned, to be
// kept for the next crew: a question of a few milliseconds no longer
// spends a millisecond starting and joining its threads.
class Crew {
public:
    struct State;
    explicit Crew(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Crew(Crew&&) noexcept = default;
    Crew& operator=(Crew&&) = delete;  // would let go of a crew still running
    ~Crew() { wait(); }
    unsigned size() const;
    // Waits for every body to have returned.
    void wait();
    // Whether every body has returned, waiting up to timeout for it.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<State> state_;
};

// Starts body on count threads, idle kept ones first, then new ones, or on
// as many as memory allows, at least one: a Failure when not even one
// starts. body must not throw.
Crew start_crew(unsigned count, std::function<void()> body);

// Runs task on a thread of its own that nobody waits for (a close that may
// take long, such as of a file whose pages the kernel still writes back);
// false when no thread could start, and then task has not run.
bool run_detached(std::function<void()> task);

// Threads to use: one per processor this process may run on.
unsigned available_processors();

}  // namespace prefix4free
