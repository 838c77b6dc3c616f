// lumber: fells trees one after another: finds one, gets beside its trunk, breaks the bottom
// log, watches whether the tree falls and breaks up to two of its pieces.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/scripts.hpp"
#include "client/autopilot/searches.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

namespace blocks = voxel_core::blocks;
using St = ScriptStage;

std::uint32_t in_stage(const ScriptState& s) { return s.tick - s.stage_tick; }

// The tree's logs: 11 x 11 columns round the site, 32 layers from two below it.
LogCount tree_logs(const game::mirror::ClientWorld& w, const ScriptState& s) {
    LogCount c;
    for (std::int32_t dy = -2; dy <= 29; ++dy) count_logs(w, s.site, dy, {-5, 5}, {-5, 5}, c);
    return c;
}

// Ends the work on this tree however it went: it is called after the pieces are broken as well as
// on a timeout or a missing log.
void give_up_tree(ScriptState& s) {
    push_tree(s, s.site);
    enter_stage(s, St::Pick);
}

}  // namespace

void run_lumber(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    switch (s.stage) {
        case St::Pick: {
            out = idle_frame();
            float cx = ctx.pos.x, cz = ctx.pos.z;
            // Only the very first search looks 24 m ahead along the heading; later ones start from
            // the player's own position.
            if (s.done_count == 0 && s.recent_count == 0) {
                cx += 24.0f * std::cos(s.heading);
                cz += 24.0f * std::sin(s.heading);
            }
            // No stage is set here; leaving Pick is up to find_tree_near.
            find_tree_near(s, *ctx.world, cx, cz);
            return;
        }
        case St::Seek: {
            (void)fly_to(out, ctx, ctx.pos.x + 100.0f * std::cos(s.heading), ctx.pos.z + 100.0f * std::sin(s.heading));
            if (in_stage(s) % 64 == 63) find_tree_near(s, *ctx.world, ctx.pos.x, ctx.pos.z);
            // The stage is tested again because the search just above may have left Seek. After
            // 3840 ticks the heading turns by a quarter, and entering Seek again restarts the
            // clock.
            if (s.stage == St::Seek && in_stage(s) >= 3840) {
                ++s.search_failures;
                s.heading += std::numbers::pi_v<float> / 2.0f;
                enter_stage(s, St::Seek);
            }
            return;
        }
        case St::Approach:
            if (go_to_stand(out, s, ctx)) {
                enter_stage(s, St::Break);
            } else if (in_stage(s) > 5759) {
                give_up_tree(s);
            }
            return;
        case St::Break: {
            (void)go_to_stand(out, s, ctx);
            const auto b = ctx.world->block_at(s.site);
            // A cell that can't be read is treated like one with no log, and the tree is dropped.
            if (!b || *b != blocks::LOG) {
                give_up_tree(s);
                return;
            }
            out.edit = emit_edit(ctx, s.site, set_request(blocks::AIR));
            if (out.edit) {
                ++s.done_count;
                const LogCount c = tree_logs(*ctx.world, s);
                // The bottom log is still in the world when the edit is sent, so it is taken off
                // by hand. Logs at y 70 to 74 sum to 360, which leaves 4 logs and a height sum of
                // 290.
                s.chop_logs = c.count - 1;
                s.chop_min_logs = c.count - 1;
                s.chop_height_sum = c.height_sum - s.site.y;
                enter_stage(s, St::Watch);
            } else if (in_stage(s) > 319) {
                give_up_tree(s);
            }
            return;
        }
        case St::Watch:
            (void)go_to_stand(out, s, ctx);
            if (in_stage(s) % 4 == 0) {
                const LogCount c = tree_logs(*ctx.world, s);
                // Two signs of a fall: logs that went missing and came back, such as 4, then 0,
                // then 4, or the same number of logs lying lower. The minimum is updated after the
                // test, so it holds earlier samples only.
                const bool dipped = s.chop_min_logs < s.chop_logs && s.chop_min_logs < c.count;
                const bool lower = c.count == s.chop_logs && c.height_sum < s.chop_height_sum;
                if (dipped || lower) {
                    ++s.fallen_count;
                    enter_stage(s, St::Fallen);
                    return;
                }
                s.chop_min_logs = std::min(s.chop_min_logs, c.count);
            }
            if (in_stage(s) > 319) give_up_tree(s);
            return;
        case St::Fallen: {
            (void)go_to_stand(out, s, ctx);
            if (in_stage(s) % 4 == 0) {
                const Vec3 eye{ctx.pos.x, ctx.pos.y + EYE_HEIGHT, ctx.pos.z};
                out.edit = nearest_log_break(ctx, s.site, {-2, 29}, {-5, 5}, {-5, 5}, eye);
                // enter_stage zeroed step, so it counts the pieces broken from this tree.
                if (out.edit) ++s.step;
            }
            if (in_stage(s) > 319 || s.step >= 2) give_up_tree(s);
            return;
        }
        default: stage_fault(s);
    }
}

}  // namespace client::autopilot
