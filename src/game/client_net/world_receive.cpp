// The server's world stream applied to the mirrors, and the measure of the first full load.
#include <algorithm>
#include <fmt/format.h>

#include "engine/commands.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/client_net/config.hpp"
#include "game/client_net/systems.hpp"
#include "game/mirror/cow.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/codec.hpp"
#include "voxel_core/fluid/frames.hpp"

namespace game::client_net {
namespace {

namespace wm = protocol::world_msg;
using mirror::ChunkEvent;
using mirror::ChunkEventKind;
using mirror::ClientWorld;
using voxel_core::ChunkPos;

constexpr std::string_view LOG = "game::client_net::receive";
// Edit origins: 1..0xFFFFFEFF are debris bodies and impacts; 0 players and dev; above, systems.
constexpr std::uint32_t LAST_BODY_ORIGIN = 0xFFFFFEFFu;

// Origin 0 fails the lower bound and anything from 0xFFFFFF00 up fails the upper one, so 1 and
// 0xFFFFFEFF are the two extremes that pass.
bool is_body_origin(std::uint32_t origin) { return origin >= 1 && origin <= LAST_BODY_ORIGIN; }

// Doubled braces are fmt's escape for literal ones, so a position prints as "ChunkPos { x: 1, y:
// -2, z: 3 }".
std::string chunk_debug(ChunkPos c) { return fmt::format("ChunkPos {{ x: {}, y: {}, z: {} }}", c.x, c.y, c.z); }

// "TooLarge(20481)", "Lz4", "Length".
std::string frame_error_debug(const voxel_core::fluid::FrameError& e) {
    switch (e.kind) {
        case voxel_core::fluid::FrameErrorKind::TooLarge: return fmt::format("TooLarge({})", e.n);
        case voxel_core::fluid::FrameErrorKind::Lz4: return "Lz4";
        case voxel_core::fluid::FrameErrorKind::Length: return "Length";
    }
    return "Length";
}

// The error of a refused frame, none when it was applied.
std::optional<voxel_core::fluid::FrameError> refusal(const std::expected<void, voxel_core::fluid::FrameError>& r) {
    return r ? std::nullopt : std::optional(r.error());
}

// An empty range would also count as all zero. The fluid code uses this to decide whether a level
// array is worth an entry in the mirror.
bool all_zero(const mirror::LevelArray& a) {
    return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

// A payload can decode well and still hold no water: when every bottom entry is WATER_NO_BASE the
// chunk gets no gen_water entry. Later code can therefore read the mere presence of an entry as
// "this chunk has generated water".
bool has_generated_water(const voxel_core::ChunkGenWater& w) {
    return std::any_of(w.bottom.begin(), w.bottom.end(), [](std::uint8_t b) { return b != voxel_core::WATER_NO_BASE; });
}

// A chunk that held no objects and brings none changes no object, so the object index is not
// marked changed: its readers (the objects' drawing walks every object) run again when it is.
bool holds_objects(const mirror::ObjectResidency& residency, voxel_core::ChunkPos chunk) {
    // A missing entry and an empty set give the same answer, because chunk() leaves empty sets
    // behind for chunks without objects.
    const auto set = residency.chunk_sets.find(chunk);
    return set != residency.chunk_sets.end() && !set->second.empty();
}

// What one frame's messages touch; events are raised once all are applied.
struct Apply {
    engine::World& world;
    ClientWorld& mirror_world;
    mirror::ClientNetStats& stats;
    mirror::EditPredictions& edits;
    std::shared_ptr<mirror::LevelArray>& scratch;
    // Kept in the order the messages were applied; a chunk loaded and dropped in one frame leaves
    // both events here, and by the time they are read the chunk is gone from the mirror.
    std::vector<ChunkEvent> events;

    // Answers the server's greeting with this client's settings and records who the player is. The
    // granted radius is worked out from the server's value and the configured one together, and a
    // change of that resource is what makes TrackLoadProgress start a new measurement.
    void welcome(const wm::Welcome& m) {
        const auto& config = world.resource<ClientNetConfig>();
        auto commands = world.commands();
        commands.insert_resource(mirror::ServerWelcome{m.player_id, m.spawn, m.tick});
        commands.insert_resource(mirror::WorldInfo{m.cloud_seed});
        world.send(protocol::ClientSettings{config.view_radius, config.spectator, config.lod_horizon_m});
        commands.insert_resource(mirror::GrantedRadius{wm::working_view_radius(m.view_radius, config.view_radius)});
    }

    // Replaces a whole chunk: objects, generated water, fluid state and blocks. The steps that can
    // refuse the message come before the block mirror is touched, so a refused chunk leaves the
    // blocks shown until then in place. Both receive counters rise before the checks and so
    // include refused chunks.
    void chunk(const wm::Chunk& m) {
        ++stats.chunks_received;
        stats.chunk_bytes_received += m.payload.size() + (m.water ? m.water->size() : 0);
        if (m.pos.y < voxel_core::MIN_CHUNK_Y || m.pos.y > voxel_core::MAX_CHUNK_Y) {
            ++stats.decode_errors;
            engine::log::warn(LOG, "chunk {} lies outside the world's layers", chunk_debug(m.pos));
            return;
        }
        auto decoded = voxel_core::decode_chunk_blob(m.payload);
        if (!decoded) {
            ++stats.decode_errors;
            engine::log::warn(LOG, "chunk {} failed to decode: {}", chunk_debug(m.pos),
                              voxel_core::codec_error_debug(decoded.error()));
            return;
        }
        auto& residency = world.resource_mut<mirror::ObjectResidency>();
        // The empty entry is created on purpose even though there is nothing to put in it, and
        // WorldObjects is not fetched mutably on this path. unload() erases the entry again.
        if (m.objects.empty() && !holds_objects(residency, m.pos)) {
            residency.chunk_sets[m.pos].clear();
        } else if (!mirror::apply_object_snapshot(residency, m.pos, m.objects,
                                                  world.resource_mut<objects::WorldObjects>())) {
            ++stats.decode_errors;
            engine::log::warn(LOG, "chunk {} has an invalid object snapshot", chunk_debug(m.pos));
            return;
        }
        // Levels and currents were built up by frames for the chunk being replaced. Dropping them
        // makes the next fluid frame start from zeros instead of adding to stale data.
        mirror_world.levels.erase(m.pos);
        mirror_world.currents.erase(m.pos);
        // Bad generated water does not refuse the chunk: the error is counted, the old water entry
        // goes, and the blocks are still inserted. Each path without usable water must erase the
        // entry, or the previous chunk's lakes and rivers would stay with the new blocks.
        if (m.water) {
            auto water = voxel_core::decode_chunk_payload(*m.water, m.pos.y);
            if (!water) {
                ++stats.decode_errors;
                engine::log::warn(LOG, "generated water of chunk {} failed to decode: {}", chunk_debug(m.pos),
                                  voxel_core::codec_error_debug(water.error()));
                mirror_world.gen_water.erase(m.pos);
            } else if (has_generated_water(*water)) {
                mirror_world.gen_water[m.pos] = mirror::share_value<voxel_core::ChunkGenWater>(std::move(*water));
            } else {
                mirror_world.gen_water.erase(m.pos);
            }
        } else {
            mirror_world.gen_water.erase(m.pos);
        }
        // The predictions must see both the blocks shown so far and the new ones, so this runs
        // before insert_chunk replaces the first and the move empties the second. The pointer is
        // null when the chunk was not mirrored yet.
        const auto shown = mirror_world.chunks.find(m.pos);
        edits.take_chunk(m.pos, shown == mirror_world.chunks.end() ? nullptr : shown->second.get(), decoded->chunk);
        auto replaced = mirror_world.insert_chunk(
            m.pos, mirror::share_value<voxel_core::Chunk>(std::move(decoded->chunk)));
        // The result of insert_chunk tells a first load from a resend. Both name all faces, since
        // any border cell may differ.
        events.push_back(ChunkEvent{replaced ? ChunkEventKind::Changed : ChunkEventKind::Loaded, mirror::ALL_FACES,
                                    m.pos, 0});
    }

    // Applies single-cell changes to a mirrored chunk and folds them into at most one chunk event.
    // Changes for a chunk that is not mirrored are only counted as ignored, as there are no blocks
    // to change.
    void edits_of(const wm::BlockChanges& m) {
        const auto found = mirror_world.chunks.find(m.pos);
        if (found == mirror_world.chunks.end()) {
            ++stats.deltas_ignored;
            return;
        }
        ++stats.deltas_received;
        // The message's seq is used as the edit origin for all of its changes.
        const std::uint32_t origin = m.seq;
        std::uint8_t faces = 0;
        bool solid_change = false;
        bool soft_change = false;
        std::size_t applied = 0;
        std::optional<voxel_core::BlockPos> cell;
        std::uint16_t was = 0;
        for (const wm::BlockChange& c : m.changes) {
            // One bad change is skipped by itself; the rest of the message still applies.
            if (!wm::block_change_applicable(c)) {
                ++stats.decode_errors;
                engine::log::warn(LOG, "invalid delta {} = {} in {} skipped", static_cast<std::int16_t>(c.cell), c.kind,
                                  chunk_debug(m.pos));
                continue;
            }
            const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(c.cell);
            const voxel_core::BlockPos p = voxel_core::block_pos_of(m.pos, l);
            const std::uint16_t current = found->second->block_at(l);
            // For a cell with a prediction the comparison uses the value the edits expect,
            // otherwise the block now shown. A server value equal to it changes nothing for the
            // player, which is what a pour watch on that cell counts.
            const std::uint16_t expected = edits.expected_at(p).value_or(current);
            if (c.kind == expected) {
                if (auto pour = edits.pour_watches.find(p); pour != edits.pour_watches.end()) ++pour->second.unchanged;
            }
            // While a prediction stands, the server's value is stored in it and the shown block is
            // left alone, with no event. Writing it to the chunk here would make the player's own
            // edit flicker; edits.resolve settles the cell later.
            if (auto pred = edits.block_predictions.find(p); pred != edits.block_predictions.end()) {
                pred->second.confirmed = c.kind;
                pred->second.actor_seen = origin != 0;
                continue;
            }
            if (c.kind == current) continue;
            const bool was_solid = voxel_core::block_is_solid(current);
            const bool now_solid = voxel_core::block_is_solid(c.kind);
            // Only a crossing between solid and not solid is reported, so replacing one solid
            // block with another sends neither message. Debris origins are left out of both. These
            // messages go out at once, unlike the chunk events, which wait for the end of the run.
            if (was_solid && !is_body_origin(origin) && !now_solid) world.send(mirror::BlockBroken{p, origin, current});
            if (!was_solid && !is_body_origin(origin) && now_solid) world.send(mirror::BlockPlaced{p, origin, c.kind});
            voxel_core::chunk_set_block(mirror::cow_mut(found->second), l, c.kind);
            ++applied;
            cell = p;
            was = current;
            // A change counts as solid if either the old or the new block is solid, so removing a
            // solid block does too. Only these add border faces; a swap between two non-solid
            // blocks is soft.
            if (was_solid || now_solid) {
                solid_change = true;
                faces |= mirror::faces_of(l);
            } else {
                soft_change = true;
            }
        }
        // Light follows a lone cell's change by itself; several at once relight the chunk whole.
        if (applied != 1) cell.reset();
        // A solid change wins over soft ones, so a message with both raises one Changed event and
        // no SoftChanged. The event keeps the origin only for debris: 7 stays 7, while a player's
        // 0 and a system's 0xFFFFFF00 both become 0.
        if (solid_change) {
            events.push_back(
                ChunkEvent{ChunkEventKind::Changed, faces, m.pos, is_body_origin(origin) ? origin : 0, cell, was});
        } else if (soft_change) {
            events.push_back(ChunkEvent{ChunkEventKind::SoftChanged, 0, m.pos, 0, cell, was});
        }
    }

    // Drops the chunk's objects, blocks and predictions. The object index is fetched mutably only
    // if the chunk held objects, and Unloaded is raised only if a chunk was really removed, so a
    // repeated drop raises nothing.
    void unload(const wm::DropChunk& m) {
        auto& residency = world.resource_mut<mirror::ObjectResidency>();
        if (holds_objects(residency, m.pos)) {
            residency.unload_chunk(m.pos, world.resource_mut<objects::WorldObjects>());
        } else {
            residency.chunk_sets.erase(m.pos);
        }
        if (mirror_world.remove_chunk(m.pos)) events.push_back(ChunkEvent{ChunkEventKind::Unloaded, 0, m.pos, 0});
        edits.forget_chunk(m.pos);
    }

    // Updates the water levels and currents of a mirrored chunk. A frame for any other chunk is
    // counted but not applied, so no fluid state is kept without blocks under it.
    void fluid(const wm::FluidFrame& m) {
        ++stats.fluid_frames;
        if (!mirror_world.chunks.contains(m.pos)) return;
        const bool has_gen_water = mirror_world.gen_water.contains(m.pos);
        std::optional<voxel_core::fluid::FrameError> levels_error;
        if (auto it = mirror_world.levels.find(m.pos); it != mirror_world.levels.end()) {
            // The frame is decoded onto the array already held. If all levels end at zero the
            // entry goes, except over generated water, where an array of zeros and no array at all
            // are kept apart.
            levels_error = refusal(voxel_core::fluid::fluid_levels_receive(m.levels, m.full, mirror::cow_mut(it->second)));
            if (!has_gen_water && all_zero(*it->second)) mirror_world.levels.erase(it);
        } else {
            // The scratch array must hold only zeros between frames, as a new chunk's levels are
            // decoded onto it. It is reused only when it is still all zero; otherwise it moves
            // into the mirror and a fresh zeroed one takes its place. This spares an allocation
            // for frames that leave a chunk dry.
            levels_error = refusal(voxel_core::fluid::fluid_levels_receive(m.levels, m.full, *scratch));
            const bool drop = all_zero(*scratch) && (!has_gen_water || levels_error);
            if (!drop) {
                mirror_world.levels[m.pos] = std::move(scratch);
                scratch = std::make_shared<mirror::LevelArray>();
            }
        }
        std::optional<voxel_core::fluid::FrameError> current_error;
        if (m.currents) {
            if (auto it = mirror_world.currents.find(m.pos); it != mirror_world.currents.end()) {
                current_error = refusal(voxel_core::fluid::fluid_current_receive(*m.currents, m.full, it->second));
            } else {
                // First currents are decoded into a local array and stored only on success, so a
                // refused frame creates no entry.
                mirror::CurrentArray fresh{};
                current_error = refusal(voxel_core::fluid::fluid_current_receive(*m.currents, m.full, fresh));
                if (!current_error) mirror_world.currents.emplace(m.pos, fresh);
            }
        } else if (m.full) {
            // A full frame without currents means there are none, so old ones are erased. A
            // partial frame without them leaves the stored ones as they are.
            mirror_world.currents.erase(m.pos);
        }
        // At most one error is counted per frame: when both parts fail, only the levels are
        // reported. WaterChanged is raised only when neither part failed.
        if (levels_error) {
            ++stats.decode_errors;
            engine::log::warn(LOG, "fluid {} of {} failed to decode: {}", "levels", chunk_debug(m.pos),
                              frame_error_debug(*levels_error));
        } else if (current_error) {
            ++stats.decode_errors;
            engine::log::warn(LOG, "fluid {} of {} failed to decode: {}", "current", chunk_debug(m.pos),
                              frame_error_debug(*current_error));
        } else {
            events.push_back(ChunkEvent{ChunkEventKind::WaterChanged, 0, m.pos, 0});
        }
    }

    // Sets a new level on a lake, found by its key in every mirrored chunk that holds a part of
    // it, since one lake can span many chunks.
    void lake_level(const wm::ColumnValue& m) {
        for (auto& [pos, water] : mirror_world.gen_water) {
            const auto differs = [&](const voxel_core::GenLake& l) {
                return l.key_x == m.column.x && l.key_z == m.column.z && l.level != m.value;
            };
            // Checked on the shared data before cow_mut asks for write access, so chunks without
            // this lake, or with it already at the level, are neither written nor reported.
            if (std::none_of(water->lakes.begin(), water->lakes.end(), differs)) continue;
            for (voxel_core::GenLake& l : mirror::cow_mut(water).lakes) {
                if (l.key_x == m.column.x && l.key_z == m.column.z) l.level = m.value;
            }
            events.push_back(ChunkEvent{ChunkEventKind::WaterChanged, 0, pos, 0});
        }
    }

    void clock(const wm::Clock& m) {
        if (!wm::clock_acceptable(m)) return;
        auto& server_clock = world.resource_mut<mirror::ServerClock>();
        // The offset is fixed by the first accepted clock and not moved while valid stays true.
        // With tick 6400 at 10 s elapsed it is 6400 - 32 * 10 = 6080, so at 12 s the matching tick
        // is 6080 + 384 = 6464. The day clock below is replaced by each accepted message.
        if (!server_clock.valid) {
            server_clock.valid = true;
            server_clock.offset =
                static_cast<double>(m.tick) - 32.0 * world.resource<engine::RealTime>().elapsed_secs();
        }
        world.commands().insert_resource(mirror::DayClock{m.m, m.tick, m.day_fraction, m.day_len_s, m.paused != 0});
    }

    // Sets the drop of one river reach, matched by its column key and its number n, in every chunk
    // that holds it. As with lakes, chunks already at the value are passed over before write
    // access is taken, and the event depends on set_reach_level reporting a change.
    void reach_level(const wm::ColumnNote& m) {
        if (!wm::column_note_acceptable(m)) {
            ++stats.decode_errors;
            return;
        }
        for (auto& [pos, water] : mirror_world.gen_water) {
            const bool differs = std::any_of(water->rivers.begin(), water->rivers.end(), [&](const voxel_core::GenRiver& r) {
                return r.key_x == m.column.x && r.key_z == m.column.z && r.key_n == m.n && r.drop != m.o;
            });
            if (!differs) continue;
            if (voxel_core::set_reach_level(mirror::cow_mut(water), m.column.x, m.column.z, m.n, m.o)) {
                events.push_back(ChunkEvent{ChunkEventKind::WaterChanged, 0, pos, 0});
            }
        }
    }

    void objects_of(const wm::Objects& m) {
        auto& residency = world.resource_mut<mirror::ObjectResidency>();
        auto& objects = world.resource_mut<objects::WorldObjects>();
        // Removals run before upserts, so an id listed in both ends up present with its new data.
        for (std::uint64_t id : m.removed) residency.remove_object(id, objects);
        for (const wm::PlacedObject& r : m.changed) residency.upsert_object(r, objects);
    }
};

}  // namespace

// The scratch array exists from the start, because fluid() dereferences it without a null check.
ApplyWorldMsg::ApplyWorldMsg() : scratch_(std::make_shared<mirror::LevelArray>()) {}

// Applies the frame's messages in the order they are read. The order matters: block changes store
// confirmed values in the predictions before a later FluidEnd in the same frame resolves them.
void ApplyWorldMsg::operator()(engine::World& world) {
    auto& stats = world.resource_mut<mirror::ClientNetStats>();
    auto& edits = world.resource_mut<mirror::EditPredictions>();
    Apply a{world, world.resource_mut<ClientWorld>(), stats, edits, scratch_, {}};
    // Read once, so all edits resolved in this run are given the same moment.
    const auto now = precise_time(world);
    for (const wm::WorldMsg& message : world.read<wm::WorldMsg>()) {
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                // Block edits are settled by the FluidEnd branch, with the flag false; the
                // time-out below makes the same call with true. A FluidNote overwrites the
                // feedback resource, so the last one of a frame wins.
                if constexpr (std::is_same_v<M, wm::Welcome>) a.welcome(m);
                else if constexpr (std::is_same_v<M, wm::Chunk>) a.chunk(m);
                else if constexpr (std::is_same_v<M, wm::BlockChanges>) a.edits_of(m);
                else if constexpr (std::is_same_v<M, wm::DropChunk>) a.unload(m);
                else if constexpr (std::is_same_v<M, wm::FluidEnd>) edits.resolve(m.value, false, now, a.mirror_world, stats, a.events);
                else if constexpr (std::is_same_v<M, wm::FluidFrame>) a.fluid(m);
                else if constexpr (std::is_same_v<M, wm::ColumnValue>) a.lake_level(m);
                else if constexpr (std::is_same_v<M, wm::Clock>) a.clock(m);
                else if constexpr (std::is_same_v<M, wm::ColumnNote>) a.reach_level(m);
                else if constexpr (std::is_same_v<M, wm::Objects>) a.objects_of(m);
                else if constexpr (std::is_same_v<M, wm::FluidNote>) world.resource_mut<mirror::ObjectFeedback>() = {m.p, m.q != 0};
            },
            message.msg);
    }
    // Time-outs are looked for after the messages, so an answer that arrives in this frame still
    // counts before its edit is given up.
    if (const auto through = edits.timed_out_through(frame_time(world))) {
        edits.resolve(*through, true, now, a.mirror_world, stats, a.events);
    }
    for (const ChunkEvent& e : a.events) world.send(e);
}

// Measures the time from a granted radius until the mirror holds enough chunks. Progress is the
// plain size of the chunk mirror, wherever those chunks lie.
void TrackLoadProgress::operator()(engine::World& world) {
    const auto* granted = world.get_resource<mirror::GrantedRadius>();
    if (granted == nullptr) return;
    auto& stats = world.resource_mut<mirror::ClientNetStats>();
    const std::uint64_t mirrored = world.resource<ClientWorld>().chunks.size();
    // A new or changed grant restarts the measurement with a new target, even if the last one was
    // still running.
    if (world.resource_changed<mirror::GrantedRadius>()) {
        start_ = frame_time(world);
        const std::int64_t r = granted->value;
        std::uint64_t columns = 0;
        // Counts the columns inside a circle, not the square around it. For r = 2 the rows hold 1,
        // 3, 5, 3 and 1 columns, 13 in all, and the target is 13 * COLUMN_LAYERS chunks.
        for (std::int64_t dz = -r; dz <= r; ++dz) {
            for (std::int64_t dx = -r; dx <= r; ++dx) columns += dx * dx + dz * dz <= r * r ? 1 : 0;
        }
        const std::uint64_t target = columns * voxel_core::COLUMN_LAYERS;
        world.commands().insert_resource(mirror::LoadTarget{target, mirrored});
        // If the mirror already holds enough, control falls through and a load time of 0 is
        // recorded in this same run.
        if (mirrored < target) return;
    } else {
        auto* load = world.get_resource_mut<mirror::LoadTarget>();
        // Once the target is reached the count stays frozen, so chunks unloaded later do not
        // reopen the load.
        if (load == nullptr || load->loaded >= load->target) return;
        load->loaded = mirrored;
        if (load->loaded < load->target) return;
    }
    // Clearing the start lets each grant write its load time only once.
    if (start_) {
        stats.load_seconds = std::chrono::duration<double>(frame_time(world) - *start_).count();
        start_.reset();
    }
}

// The time is the same for the whole frame, and zero when there is no real-time resource.
std::chrono::nanoseconds frame_time(const engine::World& world) {
    const auto* real = world.get_resource<engine::RealTime>();
    return real != nullptr ? real->elapsed : std::chrono::nanoseconds(0);
}

// Reads the clock itself, so it moves on within a frame. Subtracting the startup moment puts it on
// the same scale as frame_time, which is the fallback if either resource is missing.
std::chrono::nanoseconds precise_time(const engine::World& world) {
    const auto* real = world.get_resource<engine::RealTime>();
    const auto* clock = world.get_resource<engine::Clock>();
    if (real == nullptr || clock == nullptr) return frame_time(world);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now() - real->startup());
}

}  // namespace game::client_net
