// SPDX-License-Identifier: BSD-2-Clause
#include "common/task_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <exception>
#include <string>
#include <system_error>

#include "common/failure.hpp"

namespace prefix4free {

// Runs queued tasks on a fixed set of threads. submit() wraps a task, queues it under the mutex
// and wakes a worker; work() takes tasks from the front and runs them, and the outcome returns
// through the future. run_all() is built on submit(), and the destructor lets the queue drain
// before it joins the threads.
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

struct Crew::State {
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable ended;
    unsigned size = 0, running = 0;
};

namespace {

// Idle threads kept at most: the processors twice over (a question may ask
// for more threads than there are); more than that end once their body
// has returned.
unsigned most_kept_threads() {
    static const unsigned most = 2 * available_processors();
    return most;
}

// A kept thread's slot: the crew it runs a body for next.
struct KeptThread {
    std::mutex mutex;
    std::condition_variable given;
    std::shared_ptr<Crew::State> crew;
};

class KeptThreads {
public:
    // The crew's body handed to an idle thread, or to a new one: false
    // when none could start.
    bool give(const std::shared_ptr<Crew::State>& crew) {
        KeptThread* thread = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                thread = idle_.back();
                idle_.pop_back();
            }
        }
        if (!thread) {
            thread = new KeptThread;
            thread->crew = crew;
            try {
                std::thread([this, thread] { serve(thread); }).detach();
            } catch (const std::system_error&) {
                delete thread;
                return false;
            }
            return true;
        }
        {
            const std::lock_guard<std::mutex> lock(thread->mutex);
            thread->crew = crew;
        }
        thread->given.notify_one();
        return true;
    }

private:
    void serve(KeptThread* thread) {
        for (;;) {
            std::shared_ptr<Crew::State> crew;
            {
                std::unique_lock<std::mutex> lock(thread->mutex);
                thread->given.wait(lock, [thread] { return thread->crew != nullptr; });
                crew = std::move(thread->crew);
                thread->crew = nullptr;
            }
            try {
                crew->body();
            } catch (...) {
                std::terminate();  // as from a thread of its own
            }
            // Idle again before the crew hears of it, so that the next crew,
            // started as soon as this one ends, finds this thread.
            bool kept;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                kept = idle_.size() < most_kept_threads();
                if (kept) idle_.push_back(thread);
            }
            {
                const std::lock_guard<std::mutex> lock(crew->mutex);
                if (--crew->running == 0) crew->ended.notify_all();
            }
            if (!kept) {
                delete thread;
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<KeptThread*> idle_;
};

// Never destroyed: a kept thread may still wait in it while the process
// exits. A child of fork has none of its parent's threads, so it starts
// with none kept. Made on first use, whatever the order of the statics.
KeptThreads*& kept_threads() {
    static KeptThreads* kept = [] {
        ::pthread_atfork(nullptr, nullptr, [] { kept_threads() = new KeptThreads; });
        return new KeptThreads;
    }();
    return kept;
}

}  // namespace

Crew start_crew(unsigned count, std::function<void()> body) {
    auto crew = std::make_shared<Crew::State>();
    crew->body = std::move(body);
    for (unsigned i = 0; i < count; ++i) {
        {
            const std::lock_guard<std::mutex> lock(crew->mutex);
            ++crew->running;
            ++crew->size;
        }
        if (!kept_threads()->give(crew)) {
            // Short of memory for another stack: fewer threads do the same
            // work. With none at all there is nothing to run on.
            const std::lock_guard<std::mutex> lock(crew->mutex);
            --crew->running;
            --crew->size;
            if (crew->size == 0) throw Failure("cannot start a worker thread", exit_out_of_memory);
            break;
        }
    }
    return Crew(std::move(crew));
}

void Crew::wait() {
    if (!state_) return;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->running == 0; });
}

unsigned Crew::size() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->size;
}

bool Crew::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [this] { return state_->running == 0; });
}

bool run_detached(std::function<void()> task) {
    try {
        std::thread(std::move(task)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// workers_ is declared last, so the mutex, condition and queue exist before a thread enters
// work(). Zero threads becomes one, or no task would ever run.
TaskPool::TaskPool(unsigned threads) : workers_(start_threads(threads == 0 ? 1 : threads, [this] { work(); })) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker cannot miss the wake-up between testing the condition
        // and going to sleep.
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

// Not to be called from a task of the same pool: a lone worker would wait for tasks only it can
// run.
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
            // First means lowest index, not earliest: if task 5 fails before task 2, the error of
            // task 2 is rethrown.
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
            // Tested instead of stopping_, so tasks still queued at shutdown are run.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked so that other workers can take tasks. The packaged task stores an
        // exception for its future, and the worker lives on.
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
