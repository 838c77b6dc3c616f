#include "engine/tasks.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/tests/waits.hpp"
#include "platform/thread_name.hpp"

namespace engine::tasks_test {
namespace {

// Holds a pool's workers busy until opened.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
};

TEST(TaskPool, SpawnWaitReturnsMoveOnlyResult) {
    TaskPool pool("test", 2);
    auto task = pool.spawn([] { return std::make_unique<int>(42); });
    auto result = task.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
    EXPECT_FALSE(task.valid());
}

TEST(TaskPool, PollIsEmptyUntilDoneThenTakesResultOnce) {
    TaskPool pool("test", 1);
    Gate gate;
    auto task = pool.spawn([f = gate.future] {
        f.wait();
        return 7;
    });
    EXPECT_FALSE(task.is_finished());
    EXPECT_FALSE(task.poll().has_value());
    EXPECT_TRUE(task.valid());
    gate.open();
    std::optional<int> got;
    while (!(got = task.poll())) {
        std::this_thread::yield();
    }
    EXPECT_EQ(*got, 7);
    EXPECT_FALSE(task.valid());
}

TEST(TaskPool, VoidTaskPollsAsBool) {
    TaskPool pool("test", 1);
    Gate gate;
    std::atomic<int> ran{0};
    auto task = pool.spawn([&, f = gate.future] {
        f.wait();
        ++ran;
    });
    EXPECT_FALSE(task.poll());
    gate.open();
    while (!task.poll()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(task.valid());
}

// A job still queued when its handle is cancelled, dropped or detached.
TEST(TaskPool, QueuedJobIsSkippedWhenCancelledOrDroppedButRunsWhenDetached) {
    enum class End { Cancel, Drop, Detach };
    for (End end : {End::Cancel, End::Drop, End::Detach}) {
        std::atomic<int> ran{0};
        {
            TaskPool pool("test", 1);
            Gate gate;
            auto blocker = pool.spawn([f = gate.future] { f.wait(); });
            blocker.detach();
            auto task = pool.spawn([&] { ++ran; });
            switch (end) {
                case End::Cancel: task.cancel(); break;
                case End::Drop: task = Task<void>(); break;
                case End::Detach: task.detach(); break;
            }
            EXPECT_FALSE(task.valid());
            gate.open();
        }  // the pool runs what is still queued before it joins
        EXPECT_EQ(ran.load(), end == End::Detach ? 1 : 0) << static_cast<int>(end);
    }
}

TEST(TaskPool, CancelledRunningJobFinishesAndItsResultIsDropped) {
    auto marker = std::make_shared<int>(1);
    std::weak_ptr<int> watch = marker;
    std::atomic<bool> finished{false};
    {
        TaskPool pool("test", 1);
        Gate started;
        Gate release;
        auto task = pool.spawn([&, m = std::move(marker), r = release.future]() mutable {
            started.open();
            r.wait();
            finished = true;
            return m;
        });
        started.future.wait();
        task.cancel();
        release.open();
    }
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(watch.expired());
}

// Every worker is busy waiting on a job queued behind it: the waiter must
// run that job itself.
TEST(TaskPool, WaitInsideJobOnQueuedJobDoesNotDeadlock) {
    TaskPool pool("test", 1);
    auto outer = pool.spawn([&pool] {
        auto inner = pool.spawn([] { return 5; });
        return inner.wait() + 1;
    });
    EXPECT_EQ(outer.wait(), 6);
}

TEST(TaskPool, StartHookRunsOncePerNamedWorkerOnItsOwnThread) {
    std::mutex mutex;
    std::vector<std::size_t> indices;
    std::set<std::thread::id> threads;
    std::set<std::string> names;
    {
        TaskPool pool("test", 3, [&](std::size_t index) {
            std::lock_guard lock(mutex);
            indices.push_back(index);
            threads.insert(std::this_thread::get_id());
            names.insert(platform::current_thread_name().value_or("?"));
        });
        EXPECT_EQ(pool.thread_count(), 3u);
        EXPECT_EQ(pool.name(), "test");
    }
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(names, (std::set<std::string>{"test-0", "test-1", "test-2"}));
}

TEST(TaskPool, LongPoolNameIsCutSoTheIndexFits) {
    std::mutex mutex;
    std::set<std::string> names;
    {
        TaskPool pool("async-compute", 11, [&](std::size_t) {
            std::lock_guard lock(mutex);
            names.insert(platform::current_thread_name().value_or("?"));
        });
    }
    EXPECT_TRUE(names.contains("async-compute-9"));
    EXPECT_TRUE(names.contains("async-comput-10"));
}

TEST(TaskPool, MovedPoolKeepsRunningJobs) {
    TaskPool a("test", 2);
    TaskPool b = std::move(a);
    EXPECT_EQ(b.spawn([] { return 3; }).wait(), 3);
    TaskPool c("other", 1);
    c = std::move(b);
    EXPECT_EQ(c.thread_count(), 2u);
    EXPECT_EQ(c.spawn([] { return 4; }).wait(), 4);
}

// A poller that sleeps in wait_finished must find the ended job's result when it wakes, and a
// count that moved on already must not put it to sleep.
TEST(TaskPool, WaitFinishedWakesWithTheEndedJobsResultReady) {
    TaskPool pool("test", 1);
    Gate gate;
    const std::uint32_t seen = pool.finished_jobs();
    auto task = pool.spawn([f = gate.future] {
        f.wait();
        return 5;
    });
    std::optional<int> polled;
    std::thread poller([&] {
        pool.wait_finished(seen);
        polled = task.poll();
    });
    // Held well past the waiter's spin so that it sleeps and only the ended job can wake it;
    // the result does not depend on this pause, only which path the waiter takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gate.open();
    poller.join();
    EXPECT_EQ(polled, 5);
    EXPECT_EQ(pool.finished_jobs(), seen + 1);
    pool.wait_finished(seen);
}

// As many jobs as workers, each holding its worker until all of them have started: every job
// queued in the burst needs a worker of its own, so one queued just as a spinning worker takes
// another must wake a sleeper rather than wait behind the busy one. The race is narrow; the
// rounds give it many chances, and every third round first lets the workers fall asleep so that
// bursts meet both sleeping and spinning workers (the pause picks the path, not the outcome).
TEST(TaskPoolWakeups, EveryJobOfABurstFindsAWorker) {
    constexpr std::size_t WORKERS = 8;
    constexpr int ROUNDS = 4000;
    TaskPool pool("burst", WORKERS);
    for (int round = 0; round < ROUNDS; ++round) {
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::mutex mutex;
        std::condition_variable all_started;
        std::condition_variable release;
        std::size_t started = 0;
        bool released = false;
        std::vector<Task<void>> jobs;
        for (std::size_t i = 0; i < WORKERS; ++i) {
            jobs.push_back(pool.spawn([&] {
                std::unique_lock lock(mutex);
                if (++started == WORKERS) all_started.notify_one();
                release.wait(lock, [&] { return released; });
            }));
        }
        std::size_t at_once = 0;
        {
            std::unique_lock lock(mutex);
            all_started.wait_until(lock, std::chrono::steady_clock::now() + test_waits::LIMIT,
                                   [&] { return started == WORKERS; });
            at_once = started;
            released = true;
        }
        release.notify_all();
        for (Task<void>& job : jobs) job.wait();
        ASSERT_EQ(at_once, WORKERS) << "jobs that found a worker in round " << round;
    }
}

TEST(TaskPools, CreateSizesEachPoolAndCallsItsOwnHook) {
    std::atomic<int> compute{0}, async{0}, io{0};
    {
        auto pools = TaskPools::create(TaskPoolCounts{
            .compute = 3,
            .async_compute = 2,
            .io = 1,
            .compute_start = [&](std::size_t) { ++compute; },
            .async_compute_start = [&](std::size_t) { ++async; },
            .io_start = [&](std::size_t) { ++io; },
        });
        EXPECT_EQ(pools.compute.thread_count(), 3u);
        EXPECT_EQ(pools.async_compute.thread_count(), 2u);
        EXPECT_EQ(pools.io.thread_count(), 1u);
        TaskPools moved = std::move(pools);
        EXPECT_EQ(moved.io.spawn([] { return 1; }).wait(), 1);
    }
    EXPECT_EQ(compute.load(), 3);
    EXPECT_EQ(async.load(), 2);
    EXPECT_EQ(io.load(), 1);
}

TEST(Scope, JoinsBorrowingJobsBeforeReturning) {
    TaskPool pool("test", 3);
    std::vector<int> out(64, 0);
    const int total = pool.scope([&](Scope& s) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            s.spawn([&out, i] { out[i] = static_cast<int>(i) * 2; });
        }
        return 9;
    });
    EXPECT_EQ(total, 9);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], static_cast<int>(i) * 2) << i;
    }
}

TEST(Scope, InsideJobOfSingleThreadPoolDoesNotDeadlock) {
    TaskPool pool("test", 1);
    auto task = pool.spawn([&pool] {
        std::atomic<int> sum{0};
        pool.scope([&](Scope& s) {
            for (int i = 1; i <= 10; ++i) {
                s.spawn([&sum, i] { sum += i; });
            }
        });
        return sum.load();
    });
    EXPECT_EQ(task.wait(), 55);
}

// Runs parallel_for and checks every index is visited once and that no two
// batches running at the same time share a worker index.
void check_parallel_for(TaskPool& pool, std::size_t count, std::size_t batch) {
    std::vector<std::atomic<int>> hits(count);
    std::vector<std::atomic<bool>> busy(pool.thread_count() + 1);
    std::atomic<bool> bad_worker{false};
    std::atomic<bool> bad_range{false};
    parallel_for(pool, count, batch, [&](std::size_t begin, std::size_t end, std::size_t worker) {
        if (worker >= busy.size() || busy[worker].exchange(true)) {
            bad_worker = true;
            return;
        }
        if (begin >= end || end > count || end - begin > batch) {
            bad_range = true;
        }
        for (std::size_t i = begin; i < end && i < count; ++i) {
            ++hits[i];
        }
        std::this_thread::yield();
        busy[worker] = false;
    });
    EXPECT_FALSE(bad_worker.load()) << count << "/" << batch;
    EXPECT_FALSE(bad_range.load()) << count << "/" << batch;
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(hits[i].load(), 1) << "index " << i << " of " << count << "/" << batch;
    }
}

TEST(ParallelFor, VisitsEveryIndexOnceWithDistinctWorkers) {
    struct Case {
        std::size_t threads, count, batch;
    };
    const Case cases[] = {
        {1, 0, 4},  {1, 1, 4},     {1, 10, 3},    {4, 3, 1},        {4, 1000, 1},
        {4, 1000, 7}, {4, 1024, 256}, {3, 100, 1000}, {8, 100000, 64},
    };
    for (const Case& c : cases) {
        TaskPool pool("test", c.threads);
        check_parallel_for(pool, c.count, c.batch);
    }
}

TEST(ParallelFor, InsideJobOfSameBusyPool) {
    TaskPool pool("test", 2);
    Gate gate;
    auto blocker = pool.spawn([f = gate.future] { f.wait(); });
    auto task = pool.spawn([&pool] {
        check_parallel_for(pool, 5000, 16);
        return true;
    });
    // One worker is blocked; the other runs the loop with no helper free.
    EXPECT_TRUE(task.wait());
    gate.open();
    blocker.wait();
}

TEST(MainThreadQueue, RunsPostsFromOtherThreadsInOrderAtTheCall) {
    MainThreadQueue queue;
    std::vector<int> seen;  // touched on this thread only
    {
        TaskPool pool("test", 4);
        pool.scope([&](Scope& s) {
            for (int t = 0; t < 4; ++t) {
                s.spawn([q = queue, &seen, t]() mutable {
                    for (int i = 0; i < 100; ++i) {
                        q.post([&seen, v = t * 1000 + i] { seen.push_back(v); });
                    }
                });
            }
        });
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(queue.pending(), 400u);
    EXPECT_EQ(queue.run_pending(), 400u);
    ASSERT_EQ(seen.size(), 400u);
    for (int t = 0; t < 4; ++t) {
        std::vector<int> mine;
        std::copy_if(seen.begin(), seen.end(), std::back_inserter(mine), [t](int v) { return v / 1000 == t; });
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        EXPECT_EQ(mine.size(), 100u);
    }
}

TEST(MainThreadQueue, PostedDuringRunWaitsForNextRun) {
    MainThreadQueue queue;
    int ran = 0;
    queue.post([&] {
        ++ran;
        queue.post([&] { ++ran; });
    });
    EXPECT_EQ(queue.run_pending(), 1u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue.run_pending(), 1u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(queue.run_pending(), 0u);
}

}  // namespace
}  // namespace engine::tasks_test

namespace engine_tasks_test {

TEST(Scope, JobsSpawnedByRunningJobsAreJoined) {
    engine::TaskPool pool("test", 3);
    std::atomic<int> done{0};
    std::atomic<int> left{4};
    const bool ok = pool.scope([&](engine::Scope& s) {
        for (int i = 0; i < 4; ++i) {
            s.spawn([&] {
                // The last of the first wave starts the second, as a two-pass kernel does.
                if (left.fetch_sub(1) == 1) {
                    for (int j = 0; j < 4; ++j) {
                        s.spawn([&] {
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            done += 10;
                        });
                    }
                }
                done += 1;
            });
        }
        return s.join();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(done.load(), 44);
}

TEST(Scope, JobFailureReachesTheJoiner) {
    engine::TaskPool pool("test", 2);
    std::atomic<int> ran{0};
    const bool ok = pool.scope([&](engine::Scope& s) {
        s.spawn([] { throw std::runtime_error("worker failed"); });
        for (int i = 0; i < 3; ++i) s.spawn([&ran] { ++ran; });
        const bool joined = s.join();
        // The joiner can name what the job threw in its own line, as the unjoined end does.
        EXPECT_EQ(s.failure(), "worker failed");
        return joined;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(ran.load(), 3);
}

// In a child: with `room_for` set, threads get 1 GiB stacks and the address space room for that
// many of them; without it, each would need a stack larger than the address space. Either way
// the pool meets a worker refused as a host's thread or memory limit refuses it.
void start_under_a_thread_limit(std::optional<int> room_for) {
    constexpr std::size_t GIB = std::size_t{1} << 30;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, room_for ? GIB : std::size_t{1} << 60);
    if (pthread_setattr_default_np(&attr) != 0) std::_Exit(3);
    if (room_for) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = static_cast<rlim_t>(pages) * 4096 + static_cast<rlim_t>(*room_for) * GIB + GIB / 2;
        const rlimit limit{room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    }
    auto pool = engine::TaskPool::start("limited", 4);
    if (pool) std::_Exit(5);
    std::fprintf(stderr, "%s\n", pool.error().message.c_str());
    std::_Exit(0);
}

TEST(TaskPoolDeathTest, AWorkerTheSystemRefusesIsAnErrorNamingThePool) {
    // The workers started before the refusal are joined: the child ends on its own status.
    EXPECT_EXIT(start_under_a_thread_limit(std::nullopt), testing::ExitedWithCode(0),
                "the limited pool cannot start its thread 1 of 4: ");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's reserved memory leaves no address space limit to set
    EXPECT_EXIT(start_under_a_thread_limit(2), testing::ExitedWithCode(0),
                "the limited pool cannot start its thread 3 of 4: ");
#endif
}

// The line names what the job threw: memory that ran out in a pooled pass says so.
TEST(ScopeDeathTest, UnjoinedFailureEndsTheProgram) {
    struct Case {
        std::function<void()> job;
        const char* line;
    };
    const Case cases[] = {
        {[] { throw std::runtime_error("x"); }, "nobody joined the scope: x"},
        {[] { throw std::bad_alloc(); }, "nobody joined the scope: std::bad_alloc"},
        {[] { throw 7; }, "nobody joined the scope: an exception of no standard type"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                engine::TaskPool pool("test", 1);
                pool.scope([&](engine::Scope& s) { s.spawn(c.job); });
            },
            c.line);
    }
}

}  // namespace engine_tasks_test
