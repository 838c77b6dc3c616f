/*
 * Turns the player's aim and clicks into object edit requests, one frame at a time.
 * update_object_tool works on a copy of the stored tool: it folds in a server answer, casts a
 * block ray and an object ray from the eye, asks object_preview whether the held object fits, and
 * sends at most one request. The copy is written back at the end only if it differs. A hint on the
 * tool means the candidate cannot be placed, and the click code relies on that.
 * PendingObjectAction carries the awaited sequence number from the frame that sends to the frame
 * that sees the answer.
 */
#include "client/objects/object_tool.hpp"

#include <cmath>

#include "client/hud/placement.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/objects/object_geometry.hpp"
#include "game/objects/object_kinds.hpp"
#include "ui_toolkit/input.hpp"
#include "voxel_core/blocks.hpp"

namespace client::objects {

using game::objects::Cell;
using game::objects::ObjectBox;

namespace {

// Resource: the request the tool waits on, by the flag and sequence the server answers.
struct PendingObjectAction {
    // True from a successful send until feedback with the same seq arrives; a later send
    // overwrites both fields, so only the newest request is matched.
    bool pending = false;
    std::uint32_t seq = 0;
};

// The two block ids a footprint may occupy; object_preview reports any other block there as
// blocked.
constexpr std::uint16_t AIR = 0;
constexpr std::uint16_t FIRE = 26;

// Indexes the kinds table without a check, so callers must have validated kind. An odd quarter
// turn swaps width and depth: a 3 by 2 footprint becomes 2 by 3.
std::array<std::int32_t, 3> turned_size(std::uint16_t kind, std::uint8_t rotation) {
    auto s = game::objects::object_kinds()[kind].size;
    if (rotation % 2 == 1) std::swap(s[0], s[2]);
    return s;
}

// Touching faces do not count as overlap, so a player whose feet are at exactly y = 5 does not
// collide with a box whose top is 5.
bool overlaps_strict(const ObjectBox& a, const ObjectBox& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] < b.max[i] && b.min[i] < a.max[i])) return false;
    return true;
}

}  // namespace

Cell preview_origin(Cell cell, std::uint16_t kind, std::uint8_t rotation) {
    const auto s = turned_size(kind, rotation);
    // Integer division puts the extra cell of an even size on the positive side. For a hit at x =
    // 10, size 3 starts at 9 and covers 9 to 11, while size 2 starts at 10 and covers 10 and 11.
    return {cell[0] - (s[0] - 1) / 2, cell[1] + 1, cell[2] - (s[2] - 1) / 2};
}

// The checks run in a fixed order and the first failure returns its hint without a candidate; a
// candidate is set only when every check has passed.
Preview object_preview(const game::objects::WorldObjects& objects, Cell hit, Cell normal, std::uint16_t kind, std::uint8_t rotation,
                       glm::vec3 feet, const std::function<std::optional<std::uint16_t>(Cell)>& block) {
    Preview out;
    // This has to come first, because turned_size and the kind lookup below index the table with
    // kind.
    if (normal != Cell{0, 1, 0} || kind >= game::objects::OBJECT_KIND_COUNT || rotation >= 4) {
        out.hint = HINT_TOP;
        return out;
    }
    const auto s = turned_size(kind, rotation);
    const Cell o = preview_origin(hit, kind, rotation);
    constexpr std::int32_t HALF = game::objects::OBJECT_WORLD_HALF_WIDTH;
    // The upper limits subtract the size because o is the lowest corner. An object 2 high may
    // start at y = 190 at most, which makes 191 its top cell.
    if (o[0] < -HALF || o[2] < -HALF || o[0] > HALF - s[0] || o[2] > HALF - s[2] || o[1] < -64 || o[1] > 192 - s[1]) {
        out.hint = HINT_BOUNDS;
        return out;
    }
    // A temporary instance with id 0, needed only to give object_rotate_box an anchor and a
    // rotation.
    const game::objects::ObjectInstance placed{0, kind, o, rotation, 0};
    const auto& def = game::objects::object_kinds()[kind];
    // The player's box is 0.6 wide and 1.8 tall, with feet at the centre of its base: feet.x =
    // 10.5 spans 10.2 to 10.8.
    const ObjectBox player{{feet.x - 0.3f, feet.y, feet.z - 0.3f}, {feet.x + 0.3f, feet.y + 1.8f, feet.z + 0.3f}};
    for (const ObjectBox& local : def.occupied) {
        const ObjectBox box = game::objects::object_rotate_box(placed, local);
        // Tested before the terrain cells of the same box, so an object or the player in the way
        // reads as blocked even where the chunk is not loaded.
        if (game::objects::object_overlapping_box(objects, box) || overlaps_strict(box, player)) {
            out.hint = HINT_BLOCKED;
            return out;
        }
        // By rising y, z, x, as the server and the send check visit them: the first cell decides
        // between waiting for terrain and blocked space.
        const game::objects::CellRange cells = game::objects::box_cells(box);
        for (std::int32_t y = cells.min[1]; y <= cells.max[1]; ++y)
            for (std::int32_t z = cells.min[2]; z <= cells.max[2]; ++z)
                for (std::int32_t x = cells.min[0]; x <= cells.max[0]; ++x) {
                    const auto b = block({x, y, z});
                    if (!b) {
                        out.hint = HINT_LOADING;
                        return out;
                    }
                    if (*b != AIR && *b != FIRE) {
                        out.hint = HINT_BLOCKED;
                        return out;
                    }
                }
    }
    for (const auto& foot : def.support) {
        // The support cell becomes a unit box so that it goes through the same rotation as the
        // occupied boxes.
        const ObjectBox cell{{float(foot[0]), float(foot[1]), float(foot[2])}, {float(foot[0]) + 1.0f, float(foot[1]) + 1.0f, float(foot[2]) + 1.0f}};
        const ObjectBox turned = game::objects::object_rotate_box(placed, cell);
        // Flooring the centre gives the cell without depending on exact corners: a box from 4 to 5
        // has centre 4.5 and gives 4. Below zero, -3 to -2 has centre -2.5 and gives -3, where a
        // plain cast would give -2.
        const Cell c{std::int32_t(std::floor((turned.min[0] + turned.max[0]) / 2)), std::int32_t(std::floor((turned.min[1] + turned.max[1]) / 2)),
                     std::int32_t(std::floor((turned.min[2] + turned.max[2]) / 2))};
        const auto b = block(c);
        if (!b) {
            out.hint = HINT_LOADING;
            return out;
        }
        if (!voxel_core::block_is_solid(*b)) {
            out.hint = HINT_FEET;
            return out;
        }
    }
    out.candidate = hud::ObjectTool::Candidate{o[0], o[1], o[2], kind, rotation, 0};
    return out;
}

void update_object_tool(engine::World& w) {
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* stored = w.get_resource<hud::ObjectTool>();
    const auto* input = w.get_resource<game::client_net::InputSource>();
    const auto* objects = w.get_resource<game::objects::WorldObjects>();
    const auto* world = w.get_resource<game::mirror::ClientWorld>();
    // Without all five resources the tool is left as it was, including its last candidate and
    // feedback.
    if (me == nullptr || stored == nullptr || input == nullptr || objects == nullptr || world == nullptr) return;
    hud::ObjectTool tool = *stored;
    PendingObjectAction& waiting = w.init_resource<PendingObjectAction>();
    // Feedback for another sequence is ignored. Clearing the flag also keeps the same feedback
    // resource from being applied again on later frames, where it would overwrite newer text.
    if (const auto* fb = w.get_resource<game::mirror::ObjectFeedback>(); fb && waiting.pending && waiting.seq == fb->seq) {
        tool.feedback = fb->ok ? FEEDBACK_APPLIED : FEEDBACK_REJECTED;
        waiting.pending = false;
        tool.pending.reset();
    }
    const glm::vec3 feet(me->current.pos.x, me->current.pos.y, me->current.pos.z);
    const std::array<float, 3> eye{feet.x, feet.y + game::client_net::EYE_HEIGHT, feet.z};
    // A unit vector: yaw 0 and pitch 0 look along -z, and a positive pitch looks up.
    const std::array<float, 3> dir{-std::sin(input->yaw) * std::cos(input->pitch), std::sin(input->pitch),
                                   -std::cos(input->yaw) * std::cos(input->pitch)};
    const auto block_hit = game::mirror::raycast_block(*world, eye, dir);
    const auto object_hit = game::objects::object_ray_hit(*objects, eye, dir, game::client_net::EDIT_REACH_M);
    tool.aimed.reset();
    // On equal distance the object wins over the block.
    if (object_hit && (!block_hit || block_hit->distance >= object_hit->distance)) tool.aimed = object_hit->id;
    tool.candidate.reset();
    tool.blocked.reset();
    // An aimed object suppresses the preview, so no candidate exists while clicks act on that
    // object.
    if (tool.holding && !tool.aimed) {
        if (!block_hit) {
            tool.blocked = HINT_TOP;
        } else {
            const Preview p = object_preview(*objects, block_hit->block, block_hit->normal, tool.kind, tool.rotation, feet,
                                             [&](Cell c) { return world->block_at({c[0], c[1], c[2]}); });
            tool.blocked = p.hint;
            // The candidate is where the footprint stands, placeable or not; the hint says which.
            if (p.candidate) tool.candidate = p.candidate;
            else if (p.hint != HINT_TOP && p.hint != HINT_BOUNDS) {
                // The hints that get here are given only after object_preview has accepted kind,
                // so the table lookup inside preview_origin is in range.
                const Cell o = preview_origin(block_hit->block, tool.kind, tool.rotation);
                tool.candidate = hud::ObjectTool::Candidate{o[0], o[1], o[2], tool.kind, tool.rotation, 0};
            }
        }
    }
    const auto* buttons = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>();
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    std::optional<std::pair<Cell, game::protocol::ObjectOp>> send;
    if (hud::input_gate(w) && buttons != nullptr) {
        const bool left = buttons->just_pressed.contains(ui_toolkit::MouseButton::Left);
        const bool right = buttons->just_pressed.contains(ui_toolkit::MouseButton::Right);
        const bool g = keys != nullptr && keys->just_pressed.contains(ui_toolkit::KeyCode{'g'});
        if (tool.aimed) {
            if (const auto it = objects->by_id.find(*tool.aimed); it != objects->by_id.end() && (right || g)) {
                const game::objects::ObjectInstance& o = it->second;
                // If the right button and G go down in the same frame, removal wins and no
                // interaction is sent.
                if (right) send = std::pair{o.anchor, game::protocol::ObjectOp{game::protocol::edit::Remove{o.id}}};
                else send = std::pair{o.anchor, game::protocol::ObjectOp{game::protocol::edit::Interact{o.id}}};
            }
        } else if (left && !right && tool.holding && tool.candidate && !tool.blocked) {
            // Reached only with a candidate and no hint; a blocked candidate is still shown but
            // cannot be sent.
            const auto& c = *tool.candidate;
            send = std::pair{Cell{c.x, c.y, c.z}, game::protocol::ObjectOp{game::protocol::edit::Place{c.kind, c.rotation}}};
        }
    }
    if (send) {
        const auto result = game::client_net::check_object_place(w, {send->first[0], send->first[1], send->first[2]}, send->second);
        // A sequence number means the request went out; any other result leaves an earlier wait in
        // place and only changes the feedback text.
        if (const auto* seq = std::get_if<std::uint32_t>(&result)) {
            waiting = {true, *seq};
            tool.pending = *seq;
            tool.feedback = FEEDBACK_WAITING;
        } else {
            tool.feedback = FEEDBACK_NOT_SENT;
        }
    }
    // An unchanged frame does not touch the stored resource.
    if (!(tool == *w.get_resource<hud::ObjectTool>())) w.resource_mut<hud::ObjectTool>() = tool;
}

}  // namespace client::objects
