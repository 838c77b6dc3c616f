#pragma once
// Keeps the only worker of a one-thread pool busy until the holder goes away, so a job queued
// on that pool stays unstarted, and so unfinished, until a thread that waits for it runs it
// there. A test sees "due while its task still runs" that way on any machine; a job made slow
// with a sleep finishes early whenever the test thread is descheduled for longer.
#include <condition_variable>
#include <mutex>

#include "base/tests/waits.hpp"
#include "engine/tasks.hpp"

namespace server_test {

class HeldWorker {
public:
    explicit HeldWorker(engine::TaskPool& pool) : task_(pool.spawn([this] { hold(); })) {
        std::unique_lock lock(mutex_);
        started_ = changed_.wait_for(lock, test_waits::LIMIT, [this] { return holding_; });
    }
    HeldWorker(const HeldWorker&) = delete;
    HeldWorker& operator=(const HeldWorker&) = delete;
    ~HeldWorker() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        task_.wait();
    }

    // False when the worker did not take the holding job within the wait limit.
    bool holding() const { return started_; }

private:
    void hold() {
        std::unique_lock lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    bool started_ = false;
    engine::Task<void> task_;
};

}  // namespace server_test
