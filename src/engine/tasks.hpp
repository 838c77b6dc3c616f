#pragma once
// Task pools: fixed sets of worker threads that run queued jobs. A job's
// result comes back through its Task handle or through a base::channel; jobs share
// nothing else with the thread that queued them. Jobs report failure in
// their result: an exception escaping a job ends the program.
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace engine {

// Called on each new worker thread, with its index in the pool, before the
// thread takes its first job (thread pinning, priorities).
using ThreadStartHook = std::function<void(std::size_t index)>;

namespace detail {

// One queued job. Whoever moves it from Queued to Running runs it: a worker,
// or a thread that waits for it, so waiting on a queued job cannot deadlock
// even when every worker is busy.
class Job {
public:
    enum class State : std::uint8_t { Queued, Running, Done, Cancelled };

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    virtual ~Job() = default;

    State state() const { return state_.load(std::memory_order_acquire); }

    // Runs the job here unless another thread started it or it was cancelled.
    bool try_run();
    // A job not yet started is never run; false when it already started.
    bool cancel();
    // Returns once the job is done, running it here when nobody started it.
    void wait_done();

protected:
    virtual void execute() = 0;

private:
    std::atomic<State> state_{State::Queued};
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
class ResultJob : public Job {
public:
    // Written by the running thread before Done is published.
    std::optional<Stored<T>> result;
};

template <class T, class F>
class FnJob final : public ResultJob<T> {
public:
    explicit FnJob(F&& fn) : fn_(std::move(fn)) {}
    explicit FnJob(const F& fn) : fn_(fn) {}

private:
    void execute() override {
        if constexpr (std::is_void_v<T>) {
            (*fn_)();
            this->result.emplace();
        } else {
            this->result.emplace((*fn_)());
        }
        // Captured data is released as soon as the job ends, not when the
        // handle goes away.
        fn_.reset();
    }

    std::optional<F> fn_;
};

}  // namespace detail

// Handle of a queued job. Move-only; destroying a handle that was neither
// detached nor emptied (by poll, wait or cancel) cancels the job.
template <class T>
class Task {
public:
    Task() = default;
    Task(Task&& other) noexcept : job_(std::move(other.job_)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            cancel_if_held();
            job_ = std::move(other.job_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { cancel_if_held(); }

    // False for a default-constructed handle and after poll gave the result,
    // wait, cancel or detach.
    bool valid() const { return job_ != nullptr; }

    bool is_finished() const {
        assert(job_);
        return job_->state() == detail::Job::State::Done;
    }

    // The result once the job finished (the handle is then empty); none
    // while it runs. For T = void: true once finished.
    auto poll() {
        assert(job_);
        if constexpr (std::is_void_v<T>) {
            if (!is_finished()) {
                return false;
            }
            job_.reset();
            return true;
        } else {
            std::optional<T> out;
            if (is_finished()) {
                out.emplace(std::move(*job_->result));
                job_.reset();
            }
            return out;
        }
    }

    // Blocks until the job finished and takes its result. A job that no
    // thread started yet runs on the caller.
    T wait() {
        assert(job_);
        job_->wait_done();
        auto job = std::move(job_);
        if constexpr (!std::is_void_v<T>) {
            return std::move(*job->result);
        }
    }

    // A job not yet started is skipped; a running one finishes and its
    // result is dropped.
    void cancel() {
        assert(job_);
        job_->cancel();
        job_.reset();
    }

    // The job runs to its end; its result is dropped.
    void detach() {
        assert(job_);
        job_.reset();
    }

private:
    friend class TaskPool;
    explicit Task(std::shared_ptr<detail::ResultJob<T>> job) : job_(std::move(job)) {}

    void cancel_if_held() {
        if (job_) {
            job_->cancel();
            job_.reset();
        }
    }

    std::shared_ptr<detail::ResultJob<T>> job_;
};

class TaskPool;

// Borrowing parallel work: jobs spawned on a scope may capture references to
// the caller's locals, because the scope joins them all before it returns.
// The thread that opened the scope and the scope's own running jobs may
// spawn; the join also waits for jobs spawned while it runs. An exception
// escaping a scope job marks the scope failed instead of ending the program:
// the joiner asks `join`, and a failure nobody asked about ends the program
// when the scope closes.
class Scope {
public:
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

    template <class F>
    void spawn(F&& fn);

    // Waits for every job, those spawned meanwhile included; false when one
    // of them failed.
    [[nodiscard]] bool join();
    // What the first failed job threw (its what()), for the joiner's own line; empty while none failed.
    [[nodiscard]] std::string failure();

private:
    friend class TaskPool;
    explicit Scope(TaskPool& pool) : pool_(pool) {}
    void add(std::shared_ptr<detail::Job> job);
    void wait_all();
    // Keeps the first failure's reason, for the line that ends the program when nobody joins.
    void mark_failed(const char* reason);

    TaskPool& pool_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<detail::Job>> jobs_;
    std::atomic<bool> failed_{false};
    std::mutex failure_mutex_;
    std::string failure_;
    bool joined_ = false;
};

class TaskPool {
public:
    // Starts `threads` (at least 1) workers named "<name>-<index>", cut to
    // the 15 bytes a thread name may hold. A worker the system refuses (a
    // thread or memory limit) is an error naming the pool; the workers that
    // did start are stopped and joined first, so no pool runs short.
    static base::Result<TaskPool> start(std::string name, std::size_t threads, ThreadStartHook on_thread_start = {});
    // As start, for callers with no error to return: a refused worker ends
    // the program with that error.
    TaskPool(std::string name, std::size_t threads, ThreadStartHook on_thread_start = {});
    TaskPool(TaskPool&&) noexcept;
    TaskPool& operator=(TaskPool&&) noexcept;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Runs every job still queued, then joins the workers.
    ~TaskPool();

    std::size_t thread_count() const;
    const std::string& name() const;

    // A count that grows by one as each job ends on a worker. A thread that polls many tasks
    // reads it, polls, and then sleeps in wait_finished until a worker ends one more job,
    // instead of spinning beside the workers for the cores they need.
    std::uint32_t finished_jobs() const;
    // Returns once finished_jobs() differs from `seen`: at once when it does already.
    void wait_finished(std::uint32_t seen) const;

    template <class F>
    auto spawn(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
        using T = std::invoke_result_t<std::decay_t<F>&>;
        auto job = std::make_shared<detail::FnJob<T, std::decay_t<F>>>(std::forward<F>(fn));
        enqueue(job);
        return Task<T>(std::move(job));
    }

    // Calls fn(scope) and returns its result once every job spawned on the
    // scope has finished. The caller runs jobs no worker has taken yet, so a
    // scope opened inside a job of this pool cannot deadlock.
    template <class F>
    decltype(auto) scope(F&& fn) {
        Scope s(*this);
        return std::forward<F>(fn)(s);
    }

private:
    friend class Scope;
    struct Impl;
    explicit TaskPool(std::unique_ptr<Impl> impl);
    void enqueue(std::shared_ptr<detail::Job> job);

    std::unique_ptr<Impl> impl_;
};

template <class F>
void Scope::spawn(F&& fn) {
    auto guarded = [this, f = std::decay_t<F>(std::forward<F>(fn))]() mutable {
        try {
            f();
        } catch (const std::exception& e) {
            mark_failed(e.what());
        } catch (...) {
            mark_failed("an exception of no standard type");
        }
    };
    add(std::make_shared<detail::FnJob<void, decltype(guarded)>>(std::move(guarded)));
}

// Runs body(begin, end, worker) over [0, count) in batches of `batch` (> 0)
// on the pool's workers and the calling thread; returns when all are done.
// `worker` lies in [0, pool.thread_count()] and no two batches running at the
// same time share it, so it can index per-thread scratch space.
void parallel_for(TaskPool& pool, std::size_t count, std::size_t batch,
                  const std::function<void(std::size_t begin, std::size_t end, std::size_t worker)>& body);

struct TaskPoolCounts {
    std::size_t compute = 1;
    std::size_t async_compute = 1;
    std::size_t io = 1;
    ThreadStartHook compute_start;
    ThreadStartHook async_compute_start;
    ThreadStartHook io_start;
};

// The app's three pools: compute for work the current update waits on, async
// compute for work collected on a later update, io for file and network work.
struct TaskPools {
    TaskPool compute;
    TaskPool async_compute;
    TaskPool io;

    // The first pool that cannot start all its workers is the error; the
    // pools started before it are stopped.
    static base::Result<TaskPools> start(const TaskPoolCounts& counts);
    // As start, ending the program on that error.
    static TaskPools create(const TaskPoolCounts& counts);
};

// Closures posted from any thread, run on the main thread where it calls
// run_pending(). Copies share one queue: hand a copy to a job to post from it.
class MainThreadQueue {
public:
    MainThreadQueue();

    void post(std::move_only_function<void()> fn);
    // Runs, in posting order, what was posted before the call (closures they
    // post wait for the next call). Returns how many ran.
    std::size_t run_pending();
    std::size_t pending() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::move_only_function<void()>> queue;
    };
    std::shared_ptr<State> state_;
};

}  // namespace engine
