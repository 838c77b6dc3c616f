/*
 * Turns developer calls into queued tool shots. Each of the two methods reads its parameters, asks
 * for the chunks it is about to look at, checks the start against solid cells, then against bodies
 * and balls still waiting, and only then queues a `ToolShot` on the shared `debris::Admission`.
 * Nothing is fired here: the reply reports a queued shot, and a refusal at any step leaves the
 * queue as it was.
 */
#include "server/dev/tool_methods.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "server/debris/admit.hpp"
#include "server/debris/balls.hpp"
#include "server/dev/control.hpp"
#include "server/edits/edit_session.hpp"

namespace server::dev {

using game::devbridge::INVALID_PARAMS;
using game::devbridge::refuse;
using game::devbridge::REFUSED;
using game::devbridge::require_params_object;

namespace {

// The height limits and the half width are themselves inside. The width test widens to 64 bits
// because the absolute value of INT32_MIN does not fit in 32.
bool in_world(BlockPos c) {
    const auto wide = [](std::int32_t v) { return std::llabs(static_cast<long long>(v)) > WORLD_HALF_WIDTH; };
    return c.y >= WORLD_MIN_Y && c.y <= WORLD_MAX_Y && !wide(c.x) && !wide(c.z);
}

// Floor, not truncation, so that -0.5 falls in cell -1 and not in cell 0. A coordinate too large
// for 32 bits saturates, which leaves a cell that `in_world` can still judge.
BlockPos cell_of(std::array<float, 3> v) {
    return {base::saturating_cast<std::int32_t>(std::floor(v[0])), base::saturating_cast<std::int32_t>(std::floor(v[1])),
            base::saturating_cast<std::int32_t>(std::floor(v[2]))};
}

std::string vec_text(std::array<float, 3> v) { return fmt::format("[{}, {}, {}]", v[0], v[1], v[2]); }

// Must come before a check that reads blocks around the cell. A failed load is reported as
// REFUSED, since the parameters themselves were fine.
std::expected<void, BridgeError> pin(engine::World& world, BlockPos cell) {
    if (auto ok = chunk_loaded(world, voxel_core::chunk_pos_of(cell)); !ok)
        return std::unexpected(refuse(REFUSED, "chunk_load_failed: " + ok.error().message).error());
    return {};
}

std::expected<BlockPos, BridgeError> read_anchor(const Params& params) {
    const auto* value = params.find("anchor");
    if (value == nullptr) return std::unexpected(refuse(INVALID_PARAMS, "`anchor` is required").error());
    const auto* a = value->as_array();
    std::int32_t c[3] = {0, 0, 0};
    bool ok = a != nullptr && a->size() == 3;
    // `ok` ends the loop at the first bad element, and it starts false unless there are exactly
    // three, so the indexing stays in bounds.
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const auto n = (*a)[i].is_integer() ? (*a)[i].as_i64() : std::nullopt;
        ok = n && *n >= INT32_MIN && *n <= INT32_MAX;
        if (ok) c[i] = static_cast<std::int32_t>(*n);
    }
    if (!ok) {
        return std::unexpected(
            refuse(INVALID_PARAMS, "`anchor` must be [x, y, z] integers, got " + game::devbridge::compact_json(*value)).error());
    }
    return BlockPos{c[0], c[1], c[2]};
}

base::json::Value vec_json(sim::Vec3 v) {
    base::json::Value a = base::json::Value::array();
    a.push_back(v.x);
    a.push_back(v.y);
    a.push_back(v.z);
    return a;
}

}  // namespace

std::expected<std::array<float, 3>, BridgeError> read_vec3_param(const Params& params, std::string_view name) {
    const auto* value = params.find(name);
    if (value == nullptr) return std::unexpected(refuse(INVALID_PARAMS, fmt::format("`{}` is required", name)).error());
    const auto* a = value->as_array();
    std::array<float, 3> out{};
    bool ok = a != nullptr && a->size() == 3;
    for (std::size_t i = 0; ok && i < 3; ++i) {
        const auto d = (*a)[i].is_number() ? (*a)[i].as_f64() : std::nullopt;
        // Finiteness is tested after narrowing: 1e39 is finite as a double but not as a float, and
        // is refused.
        ok = d && std::isfinite(static_cast<float>(*d));
        if (ok) out[i] = static_cast<float>(*d);
    }
    if (!ok) {
        return std::unexpected(refuse(INVALID_PARAMS, fmt::format("`{}` must be [x, y, z] finite numbers, got {}", name,
                                                                  game::devbridge::compact_json(*value)))
                                   .error());
    }
    return out;
}

MethodResult tool_cannon(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"from", "dir"});
    if (!p) return std::unexpected(p.error());
    const auto from = read_vec3_param(*p, "from");
    if (!from) return std::unexpected(from.error());
    const auto dir = read_vec3_param(*p, "dir");
    if (!dir) return std::unexpected(dir.error());
    const auto& d = *dir;
    // Scales `dir` to unit length: [0, 3, 4] gives k = 0.2 and an aim of [0, 0.6, 0.8]. A zero
    // vector makes k infinite, and squares that overflow make it 0; the next line refuses both.
    const float k = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!std::isfinite(k) || !(k > 0.0f)) return refuse(INVALID_PARAMS, "`dir` must not be zero");
    const BlockPos cell = cell_of(*from);
    if (!in_world(cell)) return refuse(INVALID_PARAMS, fmt::format("`from` {} is outside the world", vec_text(*from)));
    if (auto ok = pin(world, cell); !ok) return std::unexpected(ok.error());
    const sim::Vec3 start{(*from)[0], (*from)[1], (*from)[2]};
    if (debris::sphere_meets_solid(world.resource<world::World>(), start, debris::CANNON_RADIUS))
        return refuse(REFUSED, "the start sphere meets a solid cell");
    auto& admission = world.resource_mut<debris::Admission>();
    // A shot queued earlier has no body yet, so the waiting shots are searched as well as the
    // physics world. Without that, two calls before the same tick could place overlapping balls.
    if (debris::debris_body_near(world.resource<sim::PhysicsWorld>(), start, debris::CANNON_RADIUS) ||
        debris::waiting_ball_near(admission.shots, start, debris::CANNON_RADIUS))
        return refuse(REFUSED, "the start sphere meets a debris body or a waiting ball");
    debris::ToolShot shot;
    shot.aim = {d[0] * k, d[1] * k, d[2] * k};
    shot.start = start;
    debris::queue_shot(admission, shot);
    base::json::Value v = base::json::Value::object();
    v.set("queued", 1u);
    return v;
}

MethodResult tool_wreck(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"anchor", "dir"});
    if (!p) return std::unexpected(p.error());
    const auto anchor = read_anchor(*p);
    if (!anchor) return std::unexpected(anchor.error());
    const auto dir = read_vec3_param(*p, "dir");
    if (!dir) return std::unexpected(dir.error());
    // Only x and z count: [3, 9, 4] aims the same way as [3, 0, 4], and a vertical `dir` is
    // refused.
    const auto h = debris::horizontal_unit((*dir)[0], (*dir)[2]);
    if (!h) return refuse(INVALID_PARAMS, "`dir` has no horizontal part");
    const auto g = debris::wreck_geometry(*anchor, h->first, h->second);
    const BlockPos ball_cell = cell_of({g.start.x, g.start.y, g.start.z});
    // Chunks are asked for only when both the anchor and the ball lie in the world. Otherwise
    // nothing is loaded, and the placement check below still runs.
    if (in_world(*anchor) && in_world(ball_cell)) {
        if (auto ok = pin(world, *anchor); !ok) return std::unexpected(ok.error());
        if (auto ok = pin(world, ball_cell); !ok) return std::unexpected(ok.error());
    }
    const sim::Vec3 corner{static_cast<float>(anchor->x), static_cast<float>(anchor->y), static_cast<float>(anchor->z)};
    // The check returns a reason when it objects and nothing when the placement is fine, so a
    // value here means refusal.
    if (const auto reason =
            debris::wreck_placement_check(world.resource<world::World>(), *anchor, corner, h->first, h->second))
        return refuse(REFUSED, fmt::format("{}: anchor, rope or ball", edits::edit_reject_name(*reason)));
    auto& admission = world.resource_mut<debris::Admission>();
    // The rope is tested from its top to the ball's start, but waiting balls are compared with the
    // ball alone.
    if (debris::rope_or_ball_meets_body(world.resource<sim::PhysicsWorld>(), g.rope_top, g.start) ||
        debris::waiting_ball_near(admission.shots, g.start, debris::WRECK_RADIUS))
        return refuse(REFUSED, "the rope or the ball meets a body or a waiting ball");
    debris::ToolShot shot;
    shot.wreck = 1;
    shot.anchor = *anchor;
    shot.rope_top = g.rope_top;
    shot.start = g.start;
    debris::queue_shot(admission, shot);
    base::json::Value v = base::json::Value::object();
    v.set("queued", 1u);
    // The caller gave only an anchor and a direction, so the reply tells where the ball will
    // start.
    v.set("start", vec_json(g.start));
    return v;
}

}  // namespace server::dev
