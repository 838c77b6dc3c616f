// The movement step per input: walking on flat ground, swimming in a current, gliding.
#include <benchmark/benchmark.h>

#include <numbers>

#include "voxel_core/movement/step.hpp"

namespace {

using namespace voxel_core::movement;

// Ground below y 0; water (level 15, a current) in x < 0 up to y 9; nothing else, no objects.
class BenchWorld final : public MoveWorld {
public:
    bool solid_at(voxel_core::BlockPos p) const override { return p.y < 0; }
    WaterProbe water_at(voxel_core::BlockPos p) const override {
        return p.x < 0 && p.y >= 0 && p.y <= 9 ? WaterProbe{15, 0x46} : WaterProbe{};
    }
    bool has_objects() const override { return false; }
    void object_boxes(const FloatBox&, BoxVisitor&) const override {}
};

// Steps one state onward and puts it back to start before every reset_every-th step. With 4096,
// the first reset comes after 4095 steps and later ones after 4096.
void run_steps(benchmark::State& state, MoveState start, MoveInput in, int reset_every) {
    const BenchWorld world;
    MoveState s = start;
    int n = 0;
    for (auto _ : state) {
        if (++n == reset_every) {
            s = start;
            n = 0;
        }
        benchmark::DoNotOptimize(movement_step(s, in, world, Vec3f{}));
        benchmark::ClobberMemory();
    }
}

void BM_MovementStepWalk(benchmark::State& state) {
    MoveState s;
    // Just above the ground, whose top is at y 0.
    s.pos = {0.5f, 0.001f, 0.5f};
    s.grounded = true;
    MoveInput in;
    in.forward = 1;
    in.strafe = 1;
    in.yaw = 0.4f;
    in.buttons = SPRINT;
    run_steps(state, s, in, 4096);
}
BENCHMARK(BM_MovementStepWalk);

void BM_MovementStepSwim(benchmark::State& state) {
    MoveState s;
    // Far inside the water, which ends at x 0: leaving it within 1024 steps would take a drift of
    // about 0.49 blocks a step.
    s.pos = {-500.5f, 3.0f, 0.5f};
    s.swimming = true;
    MoveInput in;
    in.forward = 1;
    in.yaw = std::numbers::pi_v<float> / 2.0f;  // west, deeper in
    in.buttons = UP;
    run_steps(state, s, in, 1024);
}
BENCHMARK(BM_MovementStepSwim);

void BM_MovementStepGlide(benchmark::State& state) {
    MoveState s;
    // High enough to stay in the air between resets: reaching the ground within 4096 steps would
    // take an average drop of about 2.44 blocks a step.
    s.pos = {0.5f, 10000.0f, 0.5f};
    s.vel = {3.0f, -2.0f, -8.0f};
    s.glider_open = true;
    s.glider_heading = 0.3f;
    MoveInput in;
    in.forward = 1;
    in.strafe = -1;
    run_steps(state, s, in, 4096);
}
BENCHMARK(BM_MovementStepGlide);

}  // namespace
