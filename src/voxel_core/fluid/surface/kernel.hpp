#pragma once
// The surface kernel: pipes between neighbouring columns. Pass 1 computes every face's trial flow
// from the previous state and each column's outflow; pass 2 limits outflows to the water held and
// applies the net flows. Every face follows a fixed rule, so the worker count does not matter.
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
// task of each pass in the order they started, and the swap after pass 2.
struct KernelTimes {
    struct Task {
        std::int64_t start_ns = 0;
        std::int64_t end_ns = 0;
    };
    std::chrono::steady_clock::time_point origin;
    std::vector<Task> flows;
    std::vector<Task> runs;
    std::atomic<std::uint32_t> flows_at{0};
    std::atomic<std::uint32_t> runs_at{0};
    std::int64_t swap_ns = 0;

    void begin(std::uint64_t workers);
    std::int64_t now() const;
};

// One kernel run's shared state. Pass-1 tasks claim tiles from `next_tile`, noting which task took
// each; a pass-2 task on the thread that ran a pass-1 task first takes that task's tiles, the last
// claimed first (their pass-1 data is still in that core's cache), then whatever is left.
struct KernelRun {
    const std::vector<SurfaceTile>* tiles = nullptr;
    std::vector<SurfaceJob>* jobs = nullptr;
    std::vector<SurfaceStep>* steps = nullptr;
    std::atomic<std::uint64_t> next_tile{0};
    std::atomic<std::uint64_t> pass1_left{0};
    std::uint64_t workers = 0;
    KernelTimes* times = nullptr;

    std::atomic<std::uint32_t> pass1_tasks{0};
    std::vector<std::uint32_t> claimed_by;            // per tile: the pass-1 task that took it
    std::vector<std::thread::id> task_thread;         // per pass-1 task: the thread it ran on
    std::vector<std::atomic<std::uint8_t>> task_taken;  // per pass-1 task: its tiles' pass 2 is taken
    std::vector<std::atomic<std::uint8_t>> stepped;     // per tile: pass 2 is claimed

    KernelRun(SurfaceTiles& t, std::uint64_t w)
        : tiles(&t.tiles),
          jobs(&t.jobs),
          steps(&t.steps),
          pass1_left(w),
          workers(w),
          claimed_by(t.tiles.size(), 0),
          task_thread(w),
          task_taken(w),
          stepped(t.tiles.size()) {}
};

// Pass 1 of one worker; true for the worker that finished it last.
bool surface_kernel_flows(KernelRun& run);
// Pass 2 of one worker.
void surface_kernel_run(KernelRun& run);

std::int32_t border_flow(const KernelRun& run, std::uint32_t k, Axis axis, std::uint32_t c, bool present,
                         std::uint32_t n, std::uint32_t cn);
bool deferred_border_flow(const std::vector<SurfaceTile>& tiles, const std::vector<SurfaceJob>& jobs, std::uint32_t k);

// Spawns `count` pass-1 tasks into the scope; the last one to finish spawns `count` pass-2 tasks
// into the same scope, so nobody waits on a barrier.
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

}  // namespace voxel_core::fluid::surface
