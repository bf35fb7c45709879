/*
 * Runs posted tasks on a fixed set of threads fed by one bounded queue. tryPost adds a task and
 * wakes a worker; stop refuses further tasks, discards the queued ones and waits for those already
 * running. The mutex covers the queue and the stopped flag, but tasks run outside it.
 */
#include "http/worker_pool.hpp"

#include <algorithm>
#include <exception>

#include "common/log.hpp"

namespace kl {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queueCapacity) : capacity_(queueCapacity) {
    threads_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::tryPost(Task& task) {
    {
        std::lock_guard lock(mu_);
        // Checked before the move, so a refused task is still intact in the caller's hands.
        if (stopped_ || queue_.size() >= capacity_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void WorkerPool::stop() {
    // Lets the destructor follow an explicit stop() without joining twice. A task must not call
    // stop(), as its thread would join itself.
    std::call_once(stopOnce_, [this] {
        std::deque<Task> dropped;
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
            dropped.swap(queue_);
        }
        wake_.notify_all();
        // Destroyed outside the lock: a task may own things whose destructors take time.
        dropped.clear();
        for (std::thread& t : threads_) t.join();
    });
}

void WorkerPool::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
            // Waking with an empty queue means the pool has stopped.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception leaving a thread's function would end the whole process.
        try {
            task();
        } catch (const std::exception& e) {
            serviceLog("lua: admin server: worker: {}", e.what());
        } catch (...) {
            serviceLog("lua: admin server: worker: unknown exception");
        }
    }
}

}  // namespace kl
