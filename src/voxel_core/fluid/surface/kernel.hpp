#pragma once
// The surface kernel: pipes between neighbouring columns. Pass 1 computes every face's trial flow
// from the previous state and each column's outflow; pass 2 limits outflows to the water held and
// applies the net flows. Every face follows a fixed rule, so neither the worker count nor the order
// in which tiles are taken matters.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "voxel_core/fluid/surface/tiles.hpp"

namespace engine {
class Scope;
class TaskPool;
}  // namespace engine

namespace voxel_core::fluid::surface {

enum class Axis : std::uint8_t { X = 0, Z = 1 };

// Trial flow across the face from column i of tile a (on the -side) to column j of tile b.
std::int32_t face_flow(const SurfaceTile& a, std::uint32_t i, const SurfaceTile& b, std::uint32_t j,
                       std::int32_t previous, Axis axis);

// When each task of a kernel run ran, for the benchmarks: nanoseconds since `origin`, one entry a
// task in the order they started, and the swap after the run. Beside a task's span, the time it
// spent in each pass and its processor time, which tells the work from the time its thread lay
// preempted.
struct KernelTimes {
    struct Task {
        std::int64_t start_ns = 0;
        std::int64_t end_ns = 0;
        std::int64_t flows_ns = 0;
        std::int64_t runs_ns = 0;
        std::int64_t cpu_ns = 0;
    };
    std::chrono::steady_clock::time_point origin;
    std::vector<Task> tasks;
    std::atomic<std::uint32_t> tasks_at{0};
    std::int64_t swap_ns = 0;

    void begin(std::uint64_t workers);
    std::int64_t now() const;
    // The calling thread's processor time.
    static std::int64_t thread_cpu();
};

// A run of consecutive active slots that one task takes first; the other tasks take from it once their
// own is done. A thread keeps its share from run to run, so the arrays its pass 2 wrote are still
// in its core's cache when its next pass 1 reads them. Each share sits on a cache line of its
// own: every claim writes its cursors.
struct alignas(64) KernelShare {
    // Positions in the run's `order`: the next whose pass 1 is taken, the next whose pass-2 token
    // is given up, and the end of the share.
    std::atomic<std::uint32_t> next_flow{0};
    std::atomic<std::uint32_t> next_token{0};
    std::uint32_t end = 0;
    std::atomic<std::uint8_t> held{0};  // a task took it as its own
    std::thread::id thread;             // the thread of that task
};

// One kernel run's shared state. A tile's pass 2 reads the pass-1 trials and outflows of the tile
// and of its active neighbours across its four borders, and nothing else of pass 1, so it runs as
// soon as those are done, with no barrier between the passes: `waits` counts, per active slot,
// the pass-1 results in, and a token that the task owning the slot's share gives up once the
// rest are in (so its pass 2 mostly runs on that task's core). Whoever brings in the last runs
// the pass 2.
struct KernelRun {
    const std::vector<SurfaceTile>* tiles = nullptr;
    std::vector<SurfaceJob>* jobs = nullptr;
    std::vector<SurfaceStep>* steps = nullptr;
    std::uint64_t workers = 0;
    KernelTimes* times = nullptr;
    std::vector<std::uint32_t> order;  // the active slots, share by share
    std::vector<KernelShare> shares;
    std::vector<std::atomic<std::uint32_t>> waits;
    // The thread that held each share in the previous run.
    const std::vector<std::thread::id>* homes = nullptr;
    // Both passes as a processor without AVX2 runs them, where this one has it (for tests).
    bool without_avx2 = false;

    KernelRun(SurfaceTiles& t, std::uint64_t w);
};

// One kernel task: pass 1 of the slots it claims and pass 2 of those whose inputs it completes.
void surface_kernel_task(KernelRun& run);

std::int32_t border_flow(const KernelRun& run, std::uint32_t k, Axis axis, std::uint32_t c, bool present,
                         std::uint32_t n, std::uint32_t cn);
bool deferred_border_flow(const std::vector<SurfaceTile>& tiles, const std::vector<SurfaceJob>& jobs, std::uint32_t k);

// Spawns `count` kernel tasks into the scope.
void surface_jobs_spawn(engine::Scope& scope, KernelRun& run, std::uint64_t count);

// Sets the jobs' flags for this run: a tile that is awake but not due is deferred; a tile is
// active when it is not deferred and it or a linked tile is awake and not deferred; a tile left
// over is active when a deferred neighbour still holds a flow across their border. `due` is
// indexed by slot; slots past its end are not due.
void surface_flag_jobs(SurfaceTiles& tiles, std::span<const std::uint8_t> due);

// One whole kernel run over the flagged jobs on `workers` tasks of `pool` (null or 1: inline),
// then the swap that makes the next arrays current. Stops with "surface worker panicked" when a
// worker failed.
// `times`, when given, gets the run's task times.
void surface_kernel_step(SurfaceTiles& tiles, engine::TaskPool* pool, std::uint64_t workers, KernelTimes* times = nullptr);
// The same run on one worker as a processor without AVX2 works it, wherever it runs (for tests).
void surface_kernel_step_baseline(SurfaceTiles& tiles);

}  // namespace voxel_core::fluid::surface
