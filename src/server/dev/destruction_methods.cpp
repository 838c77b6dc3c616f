/*
 * Handlers that check a JSON request, load the chunks it touches and queue block changes rather
 * than write blocks themselves. Breaks go into the BreakQueue resource and ignitions into the
 * dev_queue of DevEdits, so a reply tells what was queued, not what the world now holds.
 * Parameters are parsed before anything is pinned, so a malformed request loads no chunk.
 * world_rules stands apart: it replaces the Rules resource at once and marks the level for saving.
 */
#include "server/dev/destruction_methods.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "server/destruction/breaks.hpp"
#include "server/dev/control.hpp"
#include "server/edits/dev_edits.hpp"
#include "server/persistence/level_persistence.hpp"
#include "server/world/columns.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/blocks.hpp"

namespace server::dev {

using game::devbridge::INVALID_PARAMS;
using game::devbridge::refuse;
using game::devbridge::REFUSED;
using game::devbridge::require_params_object;

namespace {

namespace blocks = voxel_core::blocks;
namespace d = destruction;

// One accepted `cause` text and the edit kind passed on for it. The fire flag flips both which
// cells game_break picks and what it puts there.
struct BreakCauseRow {
    std::string_view name;
    std::uint8_t kind;
    bool fire;  // into the cells that are not solid
};

// The names are also spelled out in the doc text of game.break in the method catalogue, so a new
// row needs that text changed too.
constexpr std::array<BreakCauseRow, 5> CAUSES = {{
    {"impact", d::EDIT_IMPACT, false},
    {"blast", d::EDIT_BLAST, false},
    {"burn", d::EDIT_BURN, false},
    {"fire", d::EDIT_FIRE, true},
    {"expire", d::EDIT_EXPIRE, false},
}};

// Walks the chunks from the box's lowest to its highest corner, both included, and stops at the
// first that fails to load. Chunks handled before the failure are not undone.
std::expected<void, BridgeError> pin_box(engine::World& world, const Box& box) {
    const ChunkPos lo = chunk_min(box);
    const ChunkPos hi = chunk_max(box);
    for (std::int32_t x = lo.x; x <= hi.x; ++x)
        for (std::int32_t y = lo.y; y <= hi.y; ++y)
            for (std::int32_t z = lo.z; z <= hi.z; ++z)
                if (auto ok = chunk_loaded(world, {x, y, z}); !ok) {
                    return refuse(REFUSED, "chunk_load_failed: " + ok.error().message);
                }
    return {};
}

// One cell pinned, then a dev edit of `block` into it.
MethodResult ignite_cell(engine::World& world, BlockPos pos, voxel_core::BlockId block) {
    if (auto ok = pin_box(world, Box{pos, pos}); !ok) return std::unexpected(ok.error());
    world.resource_mut<edits::DevEdits>().dev_queue.push_back(edits::DevEdit{pos, true, block});
    base::json::Value v = base::json::Value::object();
    v.set("queued", true);
    return v;
}

// Used in refusals: block 3 gives "Some(3)", and a cell whose chunk has no data gives "None".
std::string block_text(std::optional<voxel_core::BlockId> b) {
    return b ? fmt::format("Some({})", *b) : std::string("None");
}

}  // namespace

// Limits and cause are settled before pinning, and pinning comes before the scan because the scan
// reads blocks to choose its cells.
MethodResult game_break(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"min", "max", "cause"});
    if (!p) return std::unexpected(p.error());
    auto box = param_box(*p);
    if (!box) return std::unexpected(box.error());
    if (auto ok = check_box_cell_limit(*box, "break", FILL_CELL_LIMIT); !ok) return std::unexpected(ok.error());
    // A long thin box can pass the cell limit and still cross many chunks, so both limits are
    // needed.
    if (auto text = d::check_box_chunk_limit("break", box->min, box->max)) return refuse(INVALID_PARAMS, *text);
    const auto* cause_value = p->find("cause");
    const auto* cause_name = cause_value != nullptr ? cause_value->as_string() : nullptr;
    const BreakCauseRow* cause = nullptr;
    for (const BreakCauseRow& row : CAUSES)
        if (cause_name != nullptr && *cause_name == row.name) cause = &row;
    // A missing cause, one that is not a string and an unlisted name all end here.
    if (cause == nullptr) return refuse(INVALID_PARAMS, std::string(d::CAUSE_PARAM_ERROR));
    if (auto ok = pin_box(world, *box); !ok) return std::unexpected(ok.error());

    const auto& chunks = world.resource<world::World>();
    auto& queue = world.resource_mut<d::BreakQueue>();
    std::uint64_t selected = 0;
    std::uint64_t queued = 0;
    for (std::int32_t y = box->min.y; y <= box->max.y; ++y)
        for (std::int32_t z = box->min.z; z <= box->max.z; ++z)
            for (std::int32_t x = box->min.x; x <= box->max.x; ++x) {
                const BlockPos cell{x, y, z};
                // A cell of a chunk still missing reads as solid.
                const bool solid = voxel_core::block_is_solid(chunks.block_at(cell).value_or(blocks::STONE));
                // With fire false this skips cells that are not solid; with fire true it skips the
                // solid ones.
                if (solid == cause->fire) continue;
                ++selected;
                const voxel_core::BlockId block = cause->fire ? blocks::FIRE : blocks::AIR;
                if (queue.break_block(cell, block, cause->kind, queue.clock,
                                      d::break_level_at(world, voxel_core::chunk_pos_of(cell))))
                    ++queued;
            }
    base::json::Value v = base::json::Value::object();
    v.set("queued", queued);
    // Cells chosen but turned down by break_block: 27 selected and 25 queued gives 2. Skipped
    // cells count in neither number.
    v.set("refused", selected - queued);
    return v;
}

// Does not look at what the cell holds, unlike fire_ignite.
MethodResult tnt_ignite(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"pos"});
    if (!p) return std::unexpected(p.error());
    auto pos = param_integers(*p, "pos");
    if (!pos) return std::unexpected(pos.error());
    return ignite_cell(world, *pos, blocks::TNT_LIT);
}

MethodResult fire_ignite(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"pos"});
    if (!p) return std::unexpected(p.error());
    auto pos = param_integers(*p, "pos");
    if (!pos) return std::unexpected(pos.error());
    // Pinned here as well as in ignite_cell, since the air check below has to read the cell first.
    if (auto ok = pin_box(world, Box{*pos, *pos}); !ok) return std::unexpected(ok.error());
    const auto now = world.resource<world::World>().block_at(*pos);
    // An empty optional also differs from AIR, so a cell without data is refused, with "None" in
    // the message.
    if (now != blocks::AIR) return refuse(INVALID_PARAMS, cell_text(*pos) + " holds " + block_text(now) + ", not air");
    return ignite_cell(world, *pos, blocks::FIRE);
}

MethodResult world_rules(engine::World& world, const base::json::Value& params) {
    auto p = require_params_object(params, {"fire_spread", "creatures"});
    if (!p) return std::unexpected(p.error());
    // Changes gather in a copy, so a bad second key leaves the stored rules as they were, even
    // when the first was good.
    Rules next = world.get_resource<Rules>() != nullptr ? world.resource<Rules>() : Rules{};
    for (const std::string_view key : {std::string_view("fire_spread"), std::string_view("creatures")}) {
        const auto* v = p->find(key);
        if (v == nullptr) continue;
        const auto b = v->as_bool();
        if (!b) return refuse(INVALID_PARAMS, fmt::format("`{}` must be a bool", key));
        (key == "fire_spread" ? next.fire_spread : next.creatures) = *b;
    }
    const Rules* now = world.get_resource<Rules>();
    // Storing and saving are skipped when nothing differs. If no Rules exist yet, even a call
    // without keys stores the defaults.
    if (now == nullptr || now->fire_spread != next.fire_spread || now->creatures != next.creatures) {
        world.insert_resource(next);
        if (auto* level = world.get_resource_mut<persistence::LevelPersistence>()) level->force_save = true;
    }
    base::json::Value v = base::json::Value::object();
    v.set("fire_spread", next.fire_spread);
    // The key is left out when creatures are off, so a reader must take its absence as false.
    if (next.creatures) v.set("creatures", true);
    return v;
}

}  // namespace server::dev
