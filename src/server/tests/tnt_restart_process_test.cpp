// Lit TNT across a restart of the real program: three lone fuses burn out on one tick, one goes
// off and two wait for the blast budget; a fourth is lit later. The server stops there and starts
// again. Every TNT block goes off at the tick it would have without the stop, and the world after
// the blasts is the same block for block.
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "server/tests/bridge_script.hpp"

namespace server_tnt_restart_process_test {

namespace {

using namespace bridge_script;
using voxel_core::BlockPos;

// On the flat ground (grass at y 63), far enough apart that no blast reaches another's TNT.
const std::vector<BlockPos> FIRST = {{0, 64, 0}, {24, 64, 0}, {48, 64, 0}};
const BlockPos LATER{72, 64, 0};
constexpr std::string_view AREA = R"({"min":[-16,40,-16],"max":[88,80,16]})";

struct ScriptRun {
    std::map<std::string, std::uint64_t> gone_at;  // TNT cell -> the tick its block went
    std::vector<std::uint64_t> blast_ticks;        // the tick of every blast, one entry a blast
    std::uint64_t blasts_seen = 0;                 // the run's blast count at the last look
    std::uint64_t stop_tick = 0;
    std::uint64_t resumed_tick = 0;
    std::string hash;
    Value report;
    std::string err;
};

std::string key(BlockPos p) { return std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z); }

std::string pos_text(BlockPos p) { return std::string("[").append(key(p)).append("]"); }

std::string ticks_text(const ScriptRun& r) {
    std::string out = "stopped at " + std::to_string(r.stop_tick) + ", resumed at " + std::to_string(r.resumed_tick) + ":";
    for (const auto& [cell, tick] : r.gone_at) {
        out += ' ';
        out += cell;
        out += '@';
        out += std::to_string(tick);
    }
    out += "; blasts at";
    for (const std::uint64_t t : r.blast_ticks) {
        out += ' ';
        out += std::to_string(t);
    }
    return out;
}

std::vector<BlockPos> all_tnt() {
    std::vector<BlockPos> out = FIRST;
    out.push_back(LATER);
    return out;
}

// Notes the blasts since the last look at the current tick.
void note_blasts(BridgeClient& b, ScriptRun& run) {
    const auto report = call_whole(b, "game.metrics");
    const Value* count = report ? report->at_pointer("/blast/count") : nullptr;
    EXPECT_NE(count, nullptr) << "the metrics' blast count";
    const std::uint64_t n = count != nullptr ? count->as_u64().value_or(0) : 0;
    const std::uint64_t tick = sim_tick(b);
    for (; run.blasts_seen < n; ++run.blasts_seen) run.blast_ticks.push_back(tick);
}

// Steps one tick at a time, noting the blasts and the tick each still lit TNT block goes, until
// none is left (or `limit` ticks have passed).
bool step_until_gone(BridgeClient& b, ScriptRun& run, std::uint64_t limit) {
    for (std::uint64_t i = 0; i < limit; ++i) {
        note_blasts(b, run);
        std::size_t lit = 0;
        for (const BlockPos& p : all_tnt()) {
            if (run.gone_at.contains(key(p))) continue;
            if (block_name(b, p) == "tnt_lit") {
                ++lit;
                continue;
            }
            run.gone_at[key(p)] = sim_tick(b);
        }
        if (lit == 0) return true;
        if (!step(b, 1)) return false;
    }
    return false;
}

std::string area_hash(BridgeClient& b) {
    const auto h = b.call("game.hash", json(AREA));
    const Value* blocks = h ? h->find("blocks") : nullptr;
    return blocks != nullptr && blocks->as_string() != nullptr ? *blocks->as_string() : std::string();
}

const std::vector<std::string> WORLD = {"--worldgen", "flat"};

ScriptRun run_script(const std::filesystem::path& dir, bool restart) {
    ScriptRun out;
    std::optional<ScriptServer> s;
    s.emplace(dir, WORLD);
    if (!s->up()) return out;
    EXPECT_TRUE(s->b().call("game.pin", json(AREA)).has_value());
    // The same tick numbers in every run, whatever ran before the pause.
    const std::uint64_t started = sim_tick(s->b());
    EXPECT_LT(started, 16u);
    if (started < 16) {
        EXPECT_TRUE(step(s->b(), 16 - started));
    }
    for (const BlockPos& p : FIRST)
        EXPECT_TRUE(s->b().call("tnt.ignite", json(R"({"pos":)" + pos_text(p) + "}")).has_value());
    EXPECT_TRUE(server_ticks(s->b(), 2));
    for (const BlockPos& p : FIRST) EXPECT_EQ(block_name(s->b(), p), "tnt_lit") << key(p);
    EXPECT_TRUE(step(s->b(), 100));
    EXPECT_TRUE(s->b().call("tnt.ignite", json(R"({"pos":)" + pos_text(LATER) + "}")).has_value());
    EXPECT_TRUE(server_ticks(s->b(), 2));
    EXPECT_EQ(block_name(s->b(), LATER), "tnt_lit");
    // A lit fuse is 256 ticks: on to the tick the first three burn out, when one goes off and
    // two wait for the budget.
    EXPECT_TRUE(step(s->b(), 140));
    for (int i = 0; i < 64 && out.blast_ticks.empty(); ++i) {
        note_blasts(s->b(), out);
        if (out.blast_ticks.empty()) {
            EXPECT_TRUE(step(s->b(), 1));
        }
    }
    EXPECT_EQ(out.blast_ticks.size(), 1u) << "one blast a tick within the budget";
    out.stop_tick = sim_tick(s->b());
    if (restart) {
        const auto first = s->stop();
        std::filesystem::copy_file(dir / "world" / "level.json", dir / "level-at-stop.json");
        EXPECT_TRUE(first.err.find("saved true") != std::string::npos) << first.err;
        s.reset();
        s.emplace(dir, WORLD);
        if (!s->up()) return out;
        out.resumed_tick = sim_tick(s->b());
        out.blasts_seen = 0;  // a new server counts from 0
        EXPECT_EQ(out.resumed_tick, out.stop_tick) << "the restarted simulation ran before its pause";
        // Pins live as long as the server: the chunks are simulated again as a player near them would have.
        EXPECT_TRUE(s->b().call("game.pin", json(AREA)).has_value());
        EXPECT_TRUE(server_ticks(s->b(), 2));
    }
    EXPECT_TRUE(step_until_gone(s->b(), out, 400));
    EXPECT_TRUE(step(s->b(), 64));
    out.hash = area_hash(s->b());
    const auto end = s->stop();
    out.err = end.err;
    out.report = server_test::read_report(dir / "metrics.json");
    return out;
}

TEST(TntRestartProcess, FusesStoppedMidBurnGoOffAtTheirTicksAndLeaveTheSameWorld) {
    const auto base = server_test::fresh_dir("tnt-restart-" + std::to_string(::getpid()));
    // Side by side: both runs step their own paused server, so neither waits on the other.
    ScriptRun kept;
    std::thread keeping([&] { kept = run_script(base / "kept", false); });
    const ScriptRun restarted = run_script(base / "restarted", true);
    keeping.join();
    ASSERT_EQ(kept.gone_at.size(), 4u) << ticks_text(kept) << "\n" << kept.err;
    ASSERT_EQ(restarted.gone_at.size(), 4u) << ticks_text(kept) << "\n" << ticks_text(restarted);
    // The two groups held for the budget and the fuse still burning.
    for (const BlockPos& p : all_tnt())
        EXPECT_EQ(restarted.gone_at.at(key(p)), kept.gone_at.at(key(p))) << key(p) << "\n" << ticks_text(kept) << "\n"
                                                                          << ticks_text(restarted);
    EXPECT_EQ(restarted.blast_ticks, kept.blast_ticks) << ticks_text(kept) << "\n" << ticks_text(restarted);
    ASSERT_EQ(kept.blast_ticks.size(), 4u) << ticks_text(kept);
    EXPECT_EQ(kept.blast_ticks[1], kept.stop_tick + 1) << "a held group goes off the tick after the stop";
    EXPECT_FALSE(kept.hash.empty());
    EXPECT_EQ(restarted.hash, kept.hash) << "the blocks around the blasts";
    const Value* count = restarted.report.at_pointer("/blast/count");
    ASSERT_NE(count, nullptr) << base::json::to_json_text(restarted.report);
    EXPECT_EQ(*count, Value(std::uint64_t{3})) << "the run after the restart sets off the other three";
    const Value* saved = restarted.report.at_pointer("/world/saved");
    EXPECT_TRUE(saved != nullptr && *saved == Value(true));
}

}  // namespace

}  // namespace server_tnt_restart_process_test
