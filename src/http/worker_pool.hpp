#pragma once
// A fixed set of worker threads with a bounded queue, for the admin requests that can block for
// long. A full queue refuses the task at once instead of letting waiting work grow without end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kl {

class WorkerPool {
public:
    using Task = std::move_only_function<void()>;

    // Starts `threads` workers (at least one); at most `queueCapacity` tasks wait beyond the
    // ones running.
    WorkerPool(std::size_t threads, std::size_t queueCapacity);
    ~WorkerPool();  // stop()

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` (moving it away); false, leaving `task` as it was, when the queue is full or
    // the pool has stopped.
    bool tryPost(Task& task);

    // Drops the tasks still waiting, waits for the running ones to return and ends the
    // threads. Later calls return at once. A task must not call it.
    void stop();

private:
    void work();

    const std::size_t capacity_;
    std::mutex mu_;  // guards queue_ and stopped_
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
    std::once_flag stopOnce_;
};

}  // namespace kl
