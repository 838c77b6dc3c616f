// demolish and flood: one construction cycle repeated at a site near the spawn point, a pillar
// whose arm loses its support, and a pit filled with water, swum in, drained and filled in.
#include <cmath>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using St = ScriptStage;

// Unsigned subtraction, so the age of the stage stays right when tick wraps past zero.
std::uint32_t in_stage(const ScriptState& s) { return s.tick - s.stage_tick; }

// dy 0 is the site's own level: the pillar starts at dy 1, the pit takes dy 0 and -1.
BlockPos at(const ScriptState& s, std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return {s.site.x + dx, s.site.y + dy, s.site.z + dz};
}

float sx(const ScriptState& s) { return static_cast<float>(s.site.x); }
float sz(const ScriptState& s) { return static_cast<float>(s.site.z); }

// Within 0.4 m the aim point moves with the player, one metre to its east, so the view does not
// swing round as the target is passed.
void walk_or_face_east(ScriptOutput& out, const ScriptState& s, const ScriptContext& ctx, float x, float z) {
    if (horizontal_distance(ctx.pos, x, z) < 0.4f) {
        stand_facing(out, s, ctx, ctx.pos.x + 1.0f, ctx.pos.z);
    } else {
        walk_rule(out, s, ctx, x, z);
    }
}

// t 0 to 5 stack the pillar at dy 1 to 6; t 6 to 8 run the arm out from its top, so t = 7 is the
// plank at (2, 6, 2). The arm touches the pillar only at (2, 6, 0).
BuildCell pillar_cell(const ScriptState& s, std::uint64_t t) {
    const auto i = static_cast<std::int32_t>(t);
    if (i < 6) return {at(s, 2, 1 + i, 0), blocks::STONE};
    return {at(s, 2, 6, 1 + (i - 6)), blocks::PLANKS};
}

// Pit cell k of the 3 x 3 pit two deep; `bottom_first` numbers the layers from the bottom up.
BlockPos pit_cell(const ScriptState& s, std::int32_t k, bool bottom_first) {
    // For k = 13, in_layer is 4, the middle column (3, 0); dy is 0 with bottom_first and -1
    // without.
    const std::int32_t in_layer = k % 9;
    const std::int32_t dy = bottom_first ? -1 + k / 9 : -(k / 9);
    return at(s, 2 + in_layer % 3, dy, -1 + in_layer / 3);
}

bool swimming(const ScriptContext& ctx) { return ctx.in_water && !ctx.flying; }

}  // namespace

// Each call runs one stage for one tick; a stage entered here takes effect on the next call. The
// cycle is Pick, Walk, Build, Settle, Break, Watch, Rest and back to Pick.
void run_demolish(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const float face_x = sx(s) + 1.5f, face_z = sz(s) + 0.5f;
    switch (s.stage) {
        case St::Pick: {
            pick_site(out, s, ctx, 6.0f, {0, 2}, {0, 3});
            if (s.stage != St::Walk) return;
            const std::int32_t old_top = s.site.y;
            // The pillar stands two cells east of the site, so the height is taken from its own
            // column and dy 1 rests on that ground. old_top keeps the level the player will stand
            // on.
            if (const auto top = script_world_probe(*ctx.world, s.site.x + 2, s.site.z)) s.site.y = *top;
            // The pillar's top must be within reach of a player standing at the site.
            const Vec3 eye{sx(s) + 0.5f, static_cast<float>(old_top + 1) + EYE_HEIGHT, sz(s) + 0.5f};
            // With the site at y 60 and the pillar's column at 62, the top cell is at y 68 but the
            // eye only at 61 plus EYE_HEIGHT. A top out of reach sends the script back to pick
            // again.
            if (distance_to_cell(eye, at(s, 2, 6, 0)) > REACH_M) enter_stage(s, St::Pick);
            return;
        }
        case St::Walk: travel_to_site(out, s, ctx, St::Build); return;
        case St::Build:
            stand_facing(out, s, ctx, face_x, face_z);
            if (paced_build(out, s, ctx, 9, [&](std::uint64_t t) { return pillar_cell(s, t); })) enter_stage(s, St::Settle);
            return;
        case St::Settle:
            stand_facing(out, s, ctx, face_x, face_z);
            if (in_stage(s) >= 64) enter_stage(s, St::Break);
            return;
        case St::Break:
            stand_facing(out, s, ctx, face_x, face_z);
            // Takes out the one cell that joins the arm to the pillar. The stage moves on even
            // when no edit comes back, but only a sent edit is counted.
            out.edit = emit_edit(ctx, at(s, 2, 6, 0), set_request(blocks::AIR));
            if (out.edit) ++s.done_count;
            enter_stage(s, St::Watch);
            return;
        case St::Watch:
        case St::Rest:
            walk_or_face_east(out, s, ctx, sx(s) + 0.5f - 4.0f, sz(s) + 0.5f);
            if (s.stage == St::Watch) {
                if (in_stage(s) >= 320) enter_stage(s, St::Rest);
            } else if (s.tick - s.cycle_mark > 1279) {
                // The wait runs from the last restart, not from the break, so building time is
                // part of the 1280 ticks.
                s.cycle_mark = s.tick;
                enter_stage(s, St::Pick);
            }
            return;
        default: stage_fault(s);
    }
}

// Keeps one site for the whole run: Fill restores the pit and goes back to Dig, not to Pick.
void run_flood(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    const float pit_x = sx(s) + 3.5f, pit_z = sz(s) + 0.5f;
    const auto face_pit = [&] { stand_facing(out, s, ctx, pit_x, pit_z); };
    const auto level = [&](BlockPos c) { return ctx.world->fluid_level(c); };
    switch (s.stage) {
        case St::Pick: pick_site(out, s, ctx, 3.0f, {0, 5}, {-2, 2}); return;
        case St::Walk: walk_to_site(out, s, ctx, St::Dig); return;
        case St::Dig:
            face_pit();
            // The upper layer goes first, which uncovers the lower one: 2 layers of 9 cells.
            if (paced_build(out, s, ctx, 18, [&](std::uint64_t k) {
                    return BuildCell{pit_cell(s, static_cast<std::int32_t>(k), false), blocks::AIR};
                })) {
                enter_stage(s, St::Pour);
            }
            return;
        case St::Pour:
            face_pit();
            if (paced_build(out, s, ctx, 18, [&](std::uint64_t k) {
                    return BuildCell{pit_cell(s, static_cast<std::int32_t>(k), true), 0, OP_POUR};
                })) {
                enter_stage(s, St::TopUp);
            }
            return;
        case St::TopUp: {
            face_pit();
            // Poured water gets 64 ticks to spread, then one cell at most is topped up every
            // fourth tick. The step limit lets the script go on when the pit never fills.
            if (in_stage(s) < 64 || in_stage(s) % 4 != 0) return;
            std::int32_t low = -1;
            for (std::int32_t k = 0; k < 18 && low < 0; ++k) {
                if (level(pit_cell(s, k, true)) != 15) low = k;
            }
            if (low < 0 || s.step >= 18) {
                enter_stage(s, St::Soak);
                return;
            }
            out.edit = emit_edit(ctx, pit_cell(s, low, true), tool_request(OP_POUR));
            ++s.step;
            return;
        }
        case St::Soak: {
            face_pit();
            std::uint32_t sum = 0;
            for (std::int32_t k = 0; k < 18; ++k) sum += level(pit_cell(s, k, true));
            // Any change of the summed levels restarts the quiet period. If the last change came
            // 100 ticks into the stage, Enter follows at tick 228 at the earliest.
            if (sum != s.soak_sum) {
                s.soak_sum = sum;
                s.soak_change = in_stage(s);
            }
            const bool upper = level(at(s, 3, 0, 0)) >= 8, lower = level(at(s, 3, -1, 0)) >= 8;
            if (upper && lower && in_stage(s) - s.soak_change > 127) {
                enter_stage(s, St::Enter);
            } else if (in_stage(s) > 639) {
                // After 640 ticks the water need not be still, but without enough depth in both
                // middle cells the swim is skipped and draining starts.
                enter_stage(s, upper && lower ? St::Enter : St::Wall);
            }
            return;
        }
        case St::Enter:
        case St::Swim:
            walk_or_face_east(out, s, ctx, pit_x, pit_z);
            if (s.stage == St::Enter) {
                if (swimming(ctx)) {
                    enter_stage(s, St::Swim);
                    // cycle_mark serves here as the count of ticks spent swimming, so it must
                    // start from zero.
                    s.cycle_mark = 0;
                } else if (in_stage(s) >= 960) {
                    enter_stage(s, St::Climb);
                }
            } else {
                if (swimming(ctx)) ++s.cycle_mark;
                // The 384 swimming ticks need not be consecutive; 960 ticks in the stage end it
                // regardless.
                if (s.cycle_mark > 383 || in_stage(s) >= 960) enter_stage(s, St::Climb);
            }
            return;
        case St::Climb: {
            const float x = sx(s) + 0.5f, z = sz(s) + 0.5f;
            // In the water, jump is held on top of the walk to get the player over the pit's edge.
            if (swimming(ctx)) {
                walk_rule(out, s, ctx, x, z);
                out.jump = true;
            } else {
                walk_or_face_east(out, s, ctx, x, z);
            }
            const bool there = horizontal_distance(ctx.pos, x, z) < 0.4f && !swimming(ctx);
            if (there || in_stage(s) >= 960) enter_stage(s, St::Wall);
            return;
        }
        case St::Wall:
            face_pit();
            // Opens the wall beside the upper layer, at dz 2, so that water can run out of the
            // pit.
            out.edit = emit_edit(ctx, at(s, 3, 0, 2), set_request(blocks::AIR));
            enter_stage(s, St::Drain);
            return;
        case St::Drain:
            face_pit();
            if (in_stage(s) >= 192) enter_stage(s, St::Fill);
            return;
        case St::Fill:
            face_pit();
            if (paced_build(out, s, ctx, 19, [&](std::uint64_t k) {
                    // The nineteenth cell closes the opening made in Wall, so the next Dig starts
                    // with whole sides.
                    if (k == 18) return BuildCell{at(s, 3, 0, 2), blocks::DIRT};
                    return BuildCell{pit_cell(s, static_cast<std::int32_t>(k), true), blocks::DIRT};
                })) {
                ++s.done_count;
                enter_stage(s, St::Dig);
            }
            return;
        default: stage_fault(s);
    }
}

}  // namespace client::autopilot
