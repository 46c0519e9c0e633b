// SPDX-License-Identifier: BSD-2-Clause
#include "common/task_pool.hpp"

#include <sched.h>

#include <string>
#include <system_error>

#include "common/failure.hpp"

namespace prefix4free {

std::vector<std::thread> start_threads(unsigned count, const std::function<void()>& body) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        try {
            threads.emplace_back(body);
        } catch (const std::system_error& e) {
            // Short of memory for another stack: fewer threads do the same
            // work. With none at all there is nothing to run on.
            if (threads.empty())
                throw Failure(std::string("cannot start a worker thread: ") + e.what(), exit_out_of_memory);
            break;
        }
    }
    return threads;
}

bool run_detached(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

TaskPool::TaskPool(unsigned threads) : workers_(start_threads(threads == 0 ? 1 : threads, [this] { work(); })) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) t.join();
}

std::future<void> TaskPool::submit(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> result = job.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return result;
}

void TaskPool::run_all(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::vector<std::future<void>> done;
    done.reserve(count);
    for (std::size_t i = 0; i < count; ++i) done.push_back(submit([&body, i] { body(i); }));
    // Wait for every task before rethrowing: they refer to the caller's data.
    std::exception_ptr first;
    for (std::future<void>& f : done) {
        try {
            f.get();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TaskPool::work() {
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

unsigned available_processors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace prefix4free
