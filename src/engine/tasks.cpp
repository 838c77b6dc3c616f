#include "engine/tasks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>

#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "platform/thread_name.hpp"

namespace engine {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a waiter spins on a running job before it sleeps; short jobs end
// sooner than a sleeping thread wakes.
constexpr auto WAIT_SPIN = std::chrono::microseconds(20);

// A worker that runs out of jobs spins this long before it sleeps: jobs come
// in bursts, and waking a sleeping thread costs microseconds each time.
constexpr auto IDLE_SPIN = std::chrono::microseconds(50);

// "<name>-<index>", with the name cut so that the index always fits.
std::string thread_name(std::string_view pool, std::size_t index) {
    const std::string suffix = fmt::format("-{}", index);
    const std::size_t max = platform::THREAD_NAME_MAX;
    const std::size_t room = max > suffix.size() ? max - suffix.size() : 0;
    return fmt::format("{}{}", pool.substr(0, room), suffix);
}

}  // namespace

namespace detail {

bool Job::try_run() {
    State expected = State::Queued;
    if (!state_.compare_exchange_strong(expected, State::Running, std::memory_order_acq_rel)) {
        return false;
    }
    execute();
    state_.store(State::Done, std::memory_order_release);
    state_.notify_all();
    return true;
}

bool Job::cancel() {
    State expected = State::Queued;
    return state_.compare_exchange_strong(expected, State::Cancelled, std::memory_order_acq_rel);
}

void Job::wait_done() {
    const auto spin_until = std::chrono::steady_clock::now() + WAIT_SPIN;
    for (;;) {
        const State s = state();
        switch (s) {
            case State::Done:
                return;
            case State::Queued:
                try_run();
                break;
            case State::Running:
                if (std::chrono::steady_clock::now() < spin_until) {
                    cpu_relax();
                } else {
                    state_.wait(s, std::memory_order_acquire);
                }
                break;
            case State::Cancelled:
                assert(!"waiting on a cancelled job");
                return;
        }
    }
}

}  // namespace detail

struct TaskPool::Impl {
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<detail::Job>> queue;
    // Jobs in the queue that no worker has claimed yet. A worker takes the
    // lock only after claiming one, so idle workers do not fight over it.
    std::atomic<std::size_t> unclaimed{0};
    // Spinning workers see new jobs by themselves, so enqueue wakes a sleeper
    // only for jobs beyond what they can take.
    std::atomic<std::size_t> spinning{0};
    std::size_t sleepers = 0;
    bool stopping = false;
    std::atomic<std::uint32_t> finished{0};
    std::vector<std::thread> threads;

    // Critical sections are a deque push or pop: spin briefly rather than
    // let a contended lock put the thread to sleep.
    std::unique_lock<std::mutex> lock_queue() {
        for (int i = 0; i < 64; ++i) {
            if (mutex.try_lock()) {
                return std::unique_lock(mutex, std::adopt_lock);
            }
            cpu_relax();
        }
        return std::unique_lock(mutex);
    }

    bool try_claim() {
        std::size_t n = unclaimed.load();
        while (n > 0) {
            if (unclaimed.compare_exchange_weak(n, n - 1)) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<detail::Job> pop_locked() {
        auto job = std::move(queue.front());
        queue.pop_front();
        return job;
    }

    // Null once the pool stops and the queue is empty.
    std::shared_ptr<detail::Job> next_job() {
        const auto spin_until = std::chrono::steady_clock::now() + IDLE_SPIN;
        spinning.fetch_add(1);
        while (std::chrono::steady_clock::now() < spin_until) {
            // Counted out of the spinners before the claim: a job queued right after it would
            // otherwise be left to this worker, which is busy with the one it took, while a
            // sleeper is not woken for it.
            if (unclaimed.load() > 0) {
                spinning.fetch_sub(1);
                if (try_claim()) {
                    auto lock = lock_queue();
                    return pop_locked();
                }
                spinning.fetch_add(1);
            }
            cpu_relax();
        }
        // Pairs with enqueue, which bumps `unclaimed` before it reads
        // `spinning`: either it wakes us or we see its job below.
        spinning.fetch_sub(1);
        auto lock = lock_queue();
        for (;;) {
            if (try_claim()) {
                return pop_locked();
            }
            if (stopping) {
                return nullptr;
            }
            ++sleepers;
            wake.wait(lock);
            --sleepers;
        }
    }

    void work(std::size_t index, const ThreadStartHook& on_start) {
        // Only debuggers and top read the name; a refusal changes nothing but is noted.
        if (const base::Status named = platform::set_thread_name(thread_name(name, index)); !named) {
            log::debug("engine::tasks", "thread {} keeps its old name: {}", thread_name(name, index),
                       named.error().message);
        }
        if (on_start) {
            on_start(index);
        }
        while (auto job = next_job()) {
            // A job already run by a waiter or cancelled is just dropped.
            if (job->try_run()) {
                finished.fetch_add(1, std::memory_order_release);
                finished.notify_all();
            }
        }
    }
};

TaskPool::TaskPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::Result<TaskPool> TaskPool::start(std::string name, std::size_t threads, ThreadStartHook on_thread_start) {
    assert(threads >= 1);
    TaskPool pool(std::make_unique<Impl>());
    pool.impl_->name = std::move(name);
    pool.impl_->threads.reserve(threads);
    // The hook is shared by all workers; they only read it.
    auto hook = std::make_shared<const ThreadStartHook>(std::move(on_thread_start));
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            pool.impl_->threads.emplace_back([impl = pool.impl_.get(), i, hook] { impl->work(i, *hook); });
        } catch (const std::system_error& e) {
            // The pool goes out of scope here: its destructor stops and joins the workers started.
            return base::fail(base::ErrorKind::Io, fmt::format("the {} pool cannot start its thread {} of {}: {}",
                                                               pool.impl_->name, i + 1, threads, e.what()));
        }
    }
    return pool;
}

namespace {

template <class T>
T started_or_fatal(base::Result<T> started) {
    if (!started) fatal(started.error().message);
    return std::move(*started);
}

}  // namespace

TaskPool::TaskPool(std::string name, std::size_t threads, ThreadStartHook on_thread_start)
    : TaskPool(started_or_fatal(start(std::move(name), threads, std::move(on_thread_start)))) {}

TaskPool::TaskPool(TaskPool&&) noexcept = default;

TaskPool& TaskPool::operator=(TaskPool&& other) noexcept {
    if (this != &other) {
        TaskPool old(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

TaskPool::~TaskPool() {
    if (!impl_) {
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    for (auto& t : impl_->threads) {
        t.join();
    }
}

std::size_t TaskPool::thread_count() const {
    assert(impl_);
    return impl_->threads.size();
}

const std::string& TaskPool::name() const {
    assert(impl_);
    return impl_->name;
}

std::uint32_t TaskPool::finished_jobs() const {
    assert(impl_);
    return impl_->finished.load(std::memory_order_acquire);
}

void TaskPool::wait_finished(std::uint32_t seen) const {
    assert(impl_);
    // No spin first: a poller keeps jobs queued ahead of the workers, so waking it a little
    // late costs nothing, while spinning takes the core a worker needs on a full machine.
    impl_->finished.wait(seen, std::memory_order_acquire);
}

void TaskPool::enqueue(std::shared_ptr<detail::Job> job) {
    assert(impl_);
    bool sleeping = false;
    std::size_t waiting_jobs = 0;
    {
        auto lock = impl_->lock_queue();
        impl_->queue.push_back(std::move(job));
        waiting_jobs = impl_->unclaimed.fetch_add(1) + 1;
        sleeping = impl_->sleepers > 0;
    }
    // Each spinning worker takes one job; wake a sleeper for the rest.
    if (sleeping && waiting_jobs > impl_->spinning.load()) {
        impl_->wake.notify_one();
    }
}

void Scope::add(std::shared_ptr<detail::Job> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    pool_.enqueue(std::move(job));
}

void Scope::wait_all() {
    // Newest first: workers take jobs from the front, so the caller meets
    // them least often. A job may spawn more while we wait, so take one at a
    // time until none is left.
    for (;;) {
        std::shared_ptr<detail::Job> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                break;
            }
            job = std::move(jobs_.back());
            jobs_.pop_back();
        }
        job->wait_done();
    }
}

void Scope::mark_failed(const char* reason) {
    {
        std::lock_guard lock(failure_mutex_);
        if (failure_.empty()) failure_ = reason;
    }
    failed_.store(true, std::memory_order_release);
}

bool Scope::join() {
    wait_all();
    joined_ = true;
    return !failed_.load(std::memory_order_acquire);
}

std::string Scope::failure() {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

Scope::~Scope() {
    wait_all();
    if (!joined_ && failed_.load(std::memory_order_acquire)) {
        // The reason names the cause a host can act on, std::bad_alloc for memory that ran out.
        std::lock_guard lock(failure_mutex_);
        fatal("a scope job failed and nobody joined the scope: " + failure_);
    }
}

void parallel_for(TaskPool& pool, std::size_t count, std::size_t batch,
                  const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    assert(batch > 0);
    if (count == 0) {
        return;
    }
    const std::size_t batches = count / batch + (count % batch != 0 ? 1 : 0);
    if (batches == 1) {
        body(0, count, 0);
        return;
    }
    const std::size_t helpers = std::min(pool.thread_count(), batches - 1);
    const std::size_t share = 2 * (helpers + 1);
    std::atomic<std::size_t> next{0};
    // Each participant owns one worker index for its whole run, so indices
    // are distinct among whatever runs at the same time. Claims shrink with
    // what is left (a fraction per participant), which keeps the shared
    // counter cold while the last batches still spread evenly.
    auto run = [&](std::size_t worker) {
        std::size_t first = next.load(std::memory_order_relaxed);
        for (;;) {
            if (first >= batches) {
                return;
            }
            const std::size_t take = std::max<std::size_t>(1, (batches - first) / share);
            if (!next.compare_exchange_weak(first, first + take, std::memory_order_relaxed)) {
                continue;
            }
            for (std::size_t b = first; b < first + take; ++b) {
                const std::size_t begin = b * batch;
                body(begin, begin + std::min(batch, count - begin), worker);
            }
            first = next.load(std::memory_order_relaxed);
        }
    };
    pool.scope([&](Scope& scope) {
        for (std::size_t i = 0; i < helpers; ++i) {
            scope.spawn([&run, i] { run(i + 1); });
        }
        run(0);
    });
}

base::Result<TaskPools> TaskPools::start(const TaskPoolCounts& counts) {
    auto compute = TaskPool::start("compute", counts.compute, counts.compute_start);
    if (!compute) return std::unexpected(compute.error());
    auto async_compute = TaskPool::start("async-compute", counts.async_compute, counts.async_compute_start);
    if (!async_compute) return std::unexpected(async_compute.error());
    auto io = TaskPool::start("io", counts.io, counts.io_start);
    if (!io) return std::unexpected(io.error());
    return TaskPools{std::move(*compute), std::move(*async_compute), std::move(*io)};
}

TaskPools TaskPools::create(const TaskPoolCounts& counts) { return started_or_fatal(start(counts)); }

MainThreadQueue::MainThreadQueue() : state_(std::make_shared<State>()) {}

void MainThreadQueue::post(std::move_only_function<void()> fn) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(fn));
}

std::size_t MainThreadQueue::run_pending() {
    std::vector<std::move_only_function<void()>> batch;
    {
        std::lock_guard lock(state_->mutex);
        batch.swap(state_->queue);
    }
    for (auto& fn : batch) {
        fn();
    }
    return batch.size();
}

std::size_t MainThreadQueue::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace engine
