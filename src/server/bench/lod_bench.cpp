// The far-terrain sender: one tick of 8 sessions, each planned at a 4096 m horizon round its own
// player, over a cache that holds every tile (1.5 KB each), with every message acknowledged the
// next tick so the window stays open. The floor beside it copies the same tile bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "server/lod/cache.hpp"
#include "server/lod/session.hpp"
#include "server/streaming/stream_session.hpp"

namespace {

using namespace server::lod;

constexpr int SESSIONS = 8;
constexpr std::size_t TILE_BYTES = 1500;

struct Tick {
    LodCache cache;
    std::vector<LodSession> sessions = std::vector<LodSession>(SESSIONS);
    std::vector<server::streaming::StreamSession> streams = std::vector<server::streaming::StreamSession>(SESSIONS);
    std::int64_t global = 0;
    LodStats stats;
    std::vector<game::protocol::lod::LodMsg> out;
    std::uint64_t sent_bytes = 0;

    Tick() {
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(TILE_BYTES, std::uint8_t{3});
        for (int i = 0; i < SESSIONS; ++i) {
            sessions[i].horizon_m = 4096;
            sessions[i].view_radius = 8;
            replan_lod_session(sessions[i], i * 700, -i * 300);
            for (const LodTileKey& k : sessions[i].wanted) cache.insert(k, bytes);
        }
    }
    void step() {
        global = 1'000'000'000;
        for (int i = 0; i < SESSIONS; ++i) {
            LodSession& s = sessions[i];
            if (s.cursor >= s.wanted.size()) {  // start over once the plan is sent
                s.sent.clear();
                replan_lod_session(s, s.center_x, s.center_z);
            }
            (void)apply_lod_ack(s, s.msgs_sent);
            streams[i].send_budget = 1'000'000'000;
            LodSendTarget to{streams[i], global, stats, out};
            send_lod_tiles(s, cache, to);
        }
        sent_bytes = 0;
        for (const auto& m : out)
            if (const auto* t = std::get_if<game::protocol::lod::Tile>(&m.msg)) sent_bytes += t->data.size();
        out.clear();
    }
};

void BM_LodSessionStep8(benchmark::State& state) {
    Tick t;
    for (auto _ : state) t.step();
    state.counters["tile_bytes_per_tick"] = static_cast<double>(t.sent_bytes);
}
BENCHMARK(BM_LodSessionStep8);

// Floor: copying one tick's tile bytes (8 sessions at their 1953-byte refill each).
void BM_LodSessionStepCopyFloor(benchmark::State& state) {
    const std::vector<std::uint8_t> src(TILE_BYTES * 2 * SESSIONS, 3);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_LodSessionStepCopyFloor);

}  // namespace
