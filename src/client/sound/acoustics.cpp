/*
 * Estimates how the surroundings reflect sound by tracing rays through a snapshot of nearby
 * chunks, and steers four reverb sends by the result. Each frame UpdateAcoustics gathers the
 * inputs and acoustics_step collects a finished job, starts another when one is due and moves the
 * sends. The ProbeState is moved into the job and back, so an empty ProbeWorker::state means that
 * a job has it and no second one can start. Inside the job probe_acoustics traces the rays, and
 * their hits are folded into a Probe.
 */
#include "client/sound/acoustics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "client/sound/muffle.hpp"
#include "client/sound/plugin.hpp"
#include "engine/time.hpp"
#include "game/mirror/remote.hpp"
#include "game/protocol/messages.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::sound {

using voxel_core::ChunkPos;

namespace {

// Turning by this angle, in radians, from ray to ray spreads the directions evenly around the
// vertical axis.
constexpr double GOLDEN_ANGLE = 2.399963229728653;
constexpr double SEGMENT_LENGTH = 64.0;
// Caps the cells visited, not the distance: a ray along an axis can cover almost 64 blocks, but
// one along a cube's diagonal crosses three cells in every 1.73 blocks and stops after about 37.
constexpr std::uint32_t SEGMENT_CELLS = 64;
// Lifts the start of a bounce off the face it left, so that rounding does not place it inside the
// solid cell.
constexpr double SURFACE_NUDGE = 0.001;
constexpr double RESET_MOVE = 2.0;
constexpr double CHANGE_REACH = 16.0;

// Material class of a solid cell. Id 0, fire, ids past the block table and materials above 7 all
// fall back to class 0, so the result is a valid class for reflectivity_of.
std::uint8_t class_of_solid(std::uint16_t id) {
    if (id == 0 || id == voxel_core::blocks::FIRE || id >= voxel_core::BLOCK_KIND_COUNT) return 0;
    const voxel_core::BlockDef* def = voxel_core::block_def(id);
    const auto m = def != nullptr ? static_cast<std::uint8_t>(def->material) : std::uint8_t{0};
    return m < 8 ? m : std::uint8_t{0};
}

// Floors before the cast, since a plain cast rounds toward zero: x = -0.5 lies in cell -1, not in
// cell 0.
ChunkPos chunk_of(const Vec3& p) {
    return voxel_core::chunk_pos_of({static_cast<std::int32_t>(std::floor(p[0])), static_cast<std::int32_t>(std::floor(p[1])),
                                     static_cast<std::int32_t>(std::floor(p[2]))});
}

// Distance from a point to the box of a chunk.
double box_distance(const Vec3& p, ChunkPos c) {
    const std::array<double, 3> lo{32.0 * c.x, 32.0 * c.y, 32.0 * c.z};
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double v = p[i];
        // Zero on an axis where the point lies within the chunk's span, so a point inside the box
        // has distance 0. For chunk 0, x = 40 gives 8 and x = -3 gives 3.
        const double d = std::max({lo[i] - v, 0.0, v - (lo[i] + 32.0)});
        sum += d * d;
    }
    return std::sqrt(sum);
}

// The snapshot entry of a chunk, or none outside the 5x5x5 chunks.
const ChunkRefs* snapshot_entry(const ProbeState& s, ChunkPos c) {
    // Widened to 64 bits so that the difference of two far apart chunk coordinates cannot
    // overflow.
    const std::int64_t x = static_cast<std::int64_t>(c.x) - s.origin_chunk.x;
    const std::int64_t y = static_cast<std::int64_t>(c.y) - s.origin_chunk.y;
    const std::int64_t z = static_cast<std::int64_t>(c.z) - s.origin_chunk.z;
    constexpr auto side = static_cast<std::int64_t>(SNAPSHOT_SIDE);
    if (x < 0 || y < 0 || z < 0 || x >= side || y >= side || z >= side) return nullptr;
    const auto k = static_cast<std::size_t>(x + side * (y + side * z));
    // The size check covers a snapshot that has been cleared or not yet filled.
    return k < s.chunks.size() ? &s.chunks[k] : nullptr;
}

// Looks up cells for the rays and remembers the last chunk, since neighbouring cells mostly share
// one. The raw pointers borrow from the snapshot in state, so its chunks must stay in place for as
// long as the walker is used.
struct Walker {
    const ProbeState& state;
    bool listener_in_water;
    bool have_chunk = false;
    ChunkPos key{};
    const voxel_core::Chunk* blocks = nullptr;
    const game::mirror::LevelArray* levels = nullptr;
    std::uint8_t uniform = 255;

    // The class of a cell; the snapshot is looked up again only on a change of chunk.
    std::uint8_t classify(const std::array<std::int64_t, 3>& cell) {
        const ChunkPos c{static_cast<std::int32_t>(voxel_core::chunk_coord_of(cell[0])),
                         static_cast<std::int32_t>(voxel_core::chunk_coord_of(cell[1])),
                         static_cast<std::int32_t>(voxel_core::chunk_coord_of(cell[2]))};
        // have_chunk is needed because the default key is itself a real chunk position, which
        // would otherwise pass for one already looked up.
        if (!have_chunk || !(c == key)) {
            have_chunk = true;
            key = c;
            const ChunkRefs* e = snapshot_entry(state, c);
            blocks = e != nullptr ? e->blocks.get() : nullptr;
            levels = e != nullptr ? e->levels.get() : nullptr;
            uniform = uniform_class(blocks);
        }
        // A chunk that is outside the snapshot or absent from the mirror counts as air, so rays
        // pass through it.
        if (blocks == nullptr && levels == nullptr) return CELL_AIR;
        const voxel_core::LocalPos l{static_cast<std::uint8_t>(voxel_core::local_coord_of(cell[0])),
                                     static_cast<std::uint8_t>(voxel_core::local_coord_of(cell[1])),
                                     static_cast<std::uint8_t>(voxel_core::local_coord_of(cell[2]))};
        return acoustic_cell_class(blocks, levels, uniform, l);
    }

    // Solid classes stop every ray. Water stops a ray only when the listener is outside it; a
    // submerged listener hears through it to the solid cells beyond.
    bool is_hit(std::uint8_t c) const { return c < 8 || (c == CELL_WATER && !listener_in_water); }
};

// Traces one ray; true when any of its segments hit.
bool trace_ray(Walker& w, std::array<double, 3> o, std::array<double, 3> d, std::vector<voxel_core::mesh::ProbeSample>& hits) {
    bool hit_any = false;
    for (std::size_t segment = 0; segment < RAY_SEGMENTS; ++segment) {
        const double len = SEGMENT_LENGTH * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Written as a negated comparison so that a NaN length ends the ray as well.
        if (!(len > 0.0) || !std::isfinite(len)) return hit_any;
        if (!std::isfinite(o[0]) || !std::isfinite(o[1]) || !std::isfinite(o[2])) return hit_any;
        const double inv = SEGMENT_LENGTH / len;
        const std::array<double, 3> u{d[0] * inv, d[1] * inv, d[2] * inv};  // unit direction
        std::array<std::int64_t, 3> cell{}, step{};
        std::array<double, 3> t_max{}, t_delta{};
        for (int i = 0; i < 3; ++i) {
            cell[i] = static_cast<std::int64_t>(std::floor(o[i]));
            if (u[i] > 0.0) {
                step[i] = 1;
                t_delta[i] = 1.0 / u[i];
                // t_max is the distance along the ray to the next cell border on this axis,
                // t_delta the distance between borders. From 2.25 with u = 0.5 the border at 3 is
                // 1.5 away and the following ones 2 apart; with u = -0.5 the border at 2 is 0.5
                // away.
                t_max[i] = (static_cast<double>(cell[i] + 1) - o[i]) / u[i];
            } else if (u[i] < 0.0) {
                step[i] = -1;
                t_delta[i] = -1.0 / u[i];
                t_max[i] = (static_cast<double>(cell[i]) - o[i]) / u[i];
            } else {
                step[i] = 0;
                // An axis the ray does not move along never has the nearest border, so it is not
                // stepped.
                t_delta[i] = t_max[i] = std::numeric_limits<double>::infinity();
            }
        }
        double t = 0.0;
        int entered_axis = -1;  // the axis crossed into the present cell; none for the first
        bool hit = false;
        for (std::uint32_t visited = 0; visited < SEGMENT_CELLS; ++visited) {
            const std::uint8_t c = w.classify(cell);
            if (w.is_hit(c)) {
                // t is the length of this segment alone, not of the whole path since the listener.
                hits.push_back({static_cast<float>(t), reflectivity_of(c)});
                hit = true;
                break;
            }
            // Steps over the nearest border; on a tie the lower axis goes first, so a ray through
            // an edge still visits cells that share a face.
            const int axis = t_max[0] <= t_max[1] ? (t_max[0] <= t_max[2] ? 0 : 2) : (t_max[1] <= t_max[2] ? 1 : 2);
            const double next = t_max[axis];
            if (next > len) break;
            cell[axis] += step[axis];
            t_max[axis] += t_delta[axis];
            t = next;
            entered_axis = axis;
        }
        // A miss ends the ray, so the function returns true exactly when the first segment hit
        // something.
        if (!hit) return hit_any;
        hit_any = true;
        // The normal points back into the cell the ray came from; a hit in the first cell has none.
        if (entered_axis < 0 || segment + 1 == RAY_SEGMENTS) return hit_any;
        std::array<double, 3> n{};
        // A ray that entered the cell with step +1 on x meets a face whose normal is -1 on x.
        n[static_cast<std::size_t>(entered_axis)] = -static_cast<double>(step[static_cast<std::size_t>(entered_axis)]);
        const double dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
        for (int i = 0; i < 3; ++i) {
            o[i] = o[i] + t * u[i] + SURFACE_NUDGE * n[i];
            // Mirrors the direction about the face: d.x = 0.6 with n.x = -1 gives dn = -0.6 and a
            // new d.x of -0.6. The other components and the length stay the same.
            d[i] = d[i] - 2.0 * dn * n[i];
        }
    }
    return hit_any;
}

}  // namespace

std::uint8_t uniform_class(const voxel_core::Chunk* blocks) {
    // Zero bits per cell means that every cell shares the first palette entry. The 255 returned
    // here says that no shared class is known and is unrelated to CELL_WATER, which has the same
    // value.
    if (blocks == nullptr || blocks->bits() != 0 || blocks->palette().empty()) return 255;
    const voxel_core::BlockDef* def = voxel_core::block_def(blocks->palette()[0]);
    return def != nullptr ? static_cast<std::uint8_t>(def->material) : std::uint8_t{255};
}

std::uint8_t acoustic_cell_class(const voxel_core::Chunk* blocks, const game::mirror::LevelArray* levels,
                                 std::uint8_t uniform, voxel_core::LocalPos cell) {
    const std::uint32_t i = voxel_core::cell_index(cell);
    // Solidity is tested before the water level, so a solid cell that also holds a level counts as
    // its material. A known uniform class spares the block lookup.
    if (blocks != nullptr && blocks->solid_at(i)) return uniform != 255 ? uniform : class_of_solid(blocks->block_at(i));
    if (levels != nullptr && ((*levels)[i] & 0x0F) != 0) return CELL_WATER;
    return CELL_AIR;
}

// Share of the sound that a surface of this class returns; anything that is neither a material
// class nor water gives 0.
float reflectivity_of(std::uint8_t c) {
    switch (c) {
        case 0:
        case 1:
        case 2:
        case 6: return 0.9F;
        case 3: return 0.7F;
        case 4:
        case 5: return 0.5F;
        case 7: return 0.2F;
        case CELL_WATER: return 0.8F;
        default: return 0.0F;
    }
}

ProbeState::ProbeState() {
    // Room for the worst case of 64 rays with 5 hits each, 320 samples. The buffers travel with
    // the state when it is moved, so later probes reuse them.
    history.samples.reserve(PROBE_RAYS * RAY_SEGMENTS);
    chunks.reserve(SNAPSHOT_CHUNKS);
}

// Puts the centre chunk at index 62, which is (2, 2, 2) from the origin. With the listener in that
// chunk, at least 64 blocks are covered on every side, the full length of a first segment.
void ProbeState::fill_snapshot(const game::mirror::ClientWorld& world, ChunkPos centre) {
    chunks.clear();
    origin_chunk = {centre.x - 2, centre.y - 2, centre.z - 2};
    for (std::size_t k = 0; k < SNAPSHOT_CHUNKS; ++k) {
        const ChunkPos c{origin_chunk.x + static_cast<std::int32_t>(k % 5), origin_chunk.y + static_cast<std::int32_t>((k / 5) % 5),
                         origin_chunk.z + static_cast<std::int32_t>(k / 25)};
        ChunkRefs refs;
        if (const auto it = world.chunks.find(c); it != world.chunks.end()) refs.blocks = it->second;
        if (const auto it = world.levels.find(c); it != world.levels.end()) refs.levels = it->second;
        // Pushed even when both parts are absent, because snapshot_entry finds a chunk by its
        // index alone.
        chunks.push_back(std::move(refs));
    }
}

// Runs on a worker, so it touches only the state it was given and its arguments. The hit list is
// rebuilt for each probe, while the averaging ring lives on from probe to probe until a restart.
ProbeResult probe_acoustics(ProbeState s, const Vec3& l, std::uint8_t teleports) {
    // A move, a teleport or a change nearby starts the wet averaging afresh.
    bool restart = s.reset || teleports != s.teleports;
    if (s.last_position) {
        const double dx = l[0] - (*s.last_position)[0], dy = l[1] - (*s.last_position)[1], dz = l[2] - (*s.last_position)[2];
        // Measured from the previous probe, not from the last restart, so steady slow walking
        // keeps the average; with probes 0.1 s apart it takes about 20 blocks a second to restart
        // it.
        if (std::sqrt(dx * dx + dy * dy + dz * dz) > RESET_MOVE) restart = true;
    }
    if (restart) {
        s.history.history_count = 0;
        s.history.next_slot = 0;
    }
    s.last_position = l;
    s.teleports = teleports;
    s.reset = false;

    bool in_water = false;
    // Casting a NaN or an infinity to an integer is undefined, so such a position skips the water
    // test.
    if (std::isfinite(l[0]) && std::isfinite(l[1]) && std::isfinite(l[2])) {
        const voxel_core::BlockPos b{static_cast<std::int32_t>(std::floor(l[0])), static_cast<std::int32_t>(std::floor(l[1])),
                                     static_cast<std::int32_t>(std::floor(l[2]))};
        if (const ChunkRefs* e = snapshot_entry(s, voxel_core::chunk_pos_of(b)); e != nullptr && e->levels) {
            in_water = (*e->levels)[voxel_core::cell_index(voxel_core::local_pos_of(b))] != 0;
        }
    }

    auto& hits = s.history.samples;
    hits.clear();
    Walker walker{s, in_water};
    std::uint32_t hitting_up = 0;
    for (std::uint32_t i = 0; i < PROBE_RAYS; ++i) {
        // The spiral count turns the whole set by one golden angle a probe, so successive probes
        // sample different directions. It is added as a double, which avoids integer wrap-around
        // in the sum.
        const double angle = std::fmod((static_cast<double>(s.spiral) + i) * GOLDEN_ANGLE, 2.0 * std::numbers::pi);
        // Heights run evenly from 63/64 down to -63/64 and never reach a pole, so the root below
        // stays real. Rays 0 to 31 point up, the last of them at 1/64, and rays 32 to 63 point
        // down.
        const double y = 1.0 - (2.0 * i + 1.0) / static_cast<double>(PROBE_RAYS);
        const double r = std::sqrt(1.0 - y * y);
        const std::array<double, 3> d{r * std::cos(angle), y, r * std::sin(angle)};
        const bool hit = trace_ray(walker, {l[0], l[1], l[2]}, d, hits);
        if (hit && i < PROBE_RAYS / 2) ++hitting_up;
    }
    ++s.spiral;

    // Only upward rays count: 16 of 32 hitting gives 0.5, and a floor under an open sky adds
    // nothing.
    const float enclosure = static_cast<float>(hitting_up) / static_cast<float>(PROBE_RAYS / 2);
    const voxel_core::mesh::ProbeSummary sum = voxel_core::mesh::acoustic_probe(s.history, enclosure);
    ProbeResult out;
    out.probe = Probe{sum.reverb_weights, sum.enclosure, sum.mean_distance, sum.mean_reflectivity, sum.level};
    // The chunks are needed only while the job runs; holding them longer would make every edit
    // of the mirror copy its chunk.
    s.chunks.clear();
    out.state = std::move(s);
    return out;
}

float SendGlide::at(double t) const {
    const double u = std::clamp((t - start) / duration, 0.0, 1.0);
    // Returns the target itself at the end, free of the rounding in the interpolation. Times
    // before the start give the old level.
    if (u >= 0.99999997) return to;
    return static_cast<float>(from + (static_cast<double>(to) - from) * u);
}

// The order of the steps matters: the changes of this frame must be noted before a job comes home
// and its mask is judged, and centre_chunk must keep the finished job's value until then, since
// the next job overwrites it.
void acoustics_step(ProbeWorker& w, const AcousticsFrame& f, Probe& probe, AudioCommands& commands) {
    // 1. Changed chunks: remembered while the job is away, judged at once while the state is home.
    for (const ChunkPos& c : f.changed) {
        if (!w.state) {
            const std::int64_t dx = static_cast<std::int64_t>(c.x) - w.centre_chunk.x;
            const std::int64_t dy = static_cast<std::int64_t>(c.y) - w.centre_chunk.y;
            const std::int64_t dz = static_cast<std::int64_t>(c.z) - w.centre_chunk.z;
            // The listener was inside the centre chunk when the job began, so any chunk beyond its
            // direct neighbours is at least 32 blocks away, past CHANGE_REACH.
            if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 && dz >= -1 && dz <= 1) {
                // One bit a neighbour, x fastest: the offset (1, 0, -1) sets bit 5, and the loop
                // below turns 5 back into (1, 0, -1).
                w.dirty_mask |= 1U << static_cast<std::uint32_t>(((dz + 1) * 3 + (dy + 1)) * 3 + (dx + 1));
            }
        } else if (w.state->last_position && box_distance(*w.state->last_position, c) <= CHANGE_REACH) {
            w.state->reset = true;
        }
    }
    // 2. A finished job comes home.
    if (w.task && w.task->valid() && w.task->is_finished()) {
        std::optional<ProbeResult> done = w.task->poll();
        w.task.reset();
        if (done) {
            ProbeState& s = done->state;
            if (s.last_position) {
                for (std::uint32_t bit = 0; bit < 27; ++bit) {
                    if ((w.dirty_mask & (1U << bit)) == 0) continue;
                    const ChunkPos c{w.centre_chunk.x + static_cast<std::int32_t>(bit % 3) - 1,
                                     w.centre_chunk.y + static_cast<std::int32_t>((bit / 3) % 3) - 1,
                                     w.centre_chunk.z + static_cast<std::int32_t>(bit / 9) - 1};
                    // Takes effect in the next probe, which then restarts its average; the result
                    // that has just arrived is still used.
                    if (box_distance(*s.last_position, c) <= CHANGE_REACH) s.reset = true;
                }
            }
            w.dirty_mask = 0;
            w.state = std::move(s);
            for (std::size_t k = 0; k < 4; ++k) {
                SendGlide& g = w.send_glides[k];
                // Starts from the level the old glide has reached now, so a new target causes no
                // jump. The root turns a weight into an amplitude: 0.25 becomes 0.5, about -6.02
                // dB. Negative and NaN weights become 0.
                g = SendGlide{f.now, SEND_GLIDE_S, g.at(f.now), std::sqrt(std::max(0.0F, done->probe.reverb_weights[k]))};
            }
            probe = done->probe;
        }
    }
    // 3. The next job, at most every 0.1 s; a late frame causes no burst.
    if (f.world != nullptr && f.pool != nullptr && f.now >= w.next_probe && w.state) {
        w.centre_chunk = chunk_of(f.listener);
        // Filled here on the main thread, before the state moves, so the job never reads the live
        // world.
        w.state->fill_snapshot(*f.world, w.centre_chunk);
        w.task = f.pool->spawn([s = std::move(*w.state), l = f.listener, t = f.teleports]() mutable {
            return probe_acoustics(std::move(s), l, t);
        });
        // A moved-from optional still holds a value, so it must be emptied to show that the state
        // is away.
        w.state.reset();
        // A probe due at 1.0 and started at 1.03 leaves the next due at 1.1, keeping the rhythm;
        // one started at 1.5 sets 1.5, which drops the missed slots.
        w.next_probe = std::max(w.next_probe + PROBE_PERIOD_S, f.now);
    }
    // 4. The sends follow their glides; steps under 0.5 dB are not sent.
    for (std::size_t k = 0; k < 4; ++k) {
        const float v = w.send_glides[k].at(f.now);
        // The test keeps the logarithm away from zero, and the floor bounds very small levels.
        const float level = v > 0.0F ? std::max(20.0F * std::log10(v), WET_FLOOR_DB) : WET_FLOOR_DB;
        // Compared with the level last sent, not with the last frame, so a slow drift still goes
        // out once it adds up to 0.5 dB.
        if (std::fabs(level - w.sent_db[k]) >= SEND_STEP_DB) {
            AudioCommand c;
            c.kind = CommandKind::Param;
            c.param = ParamKind::BusLevel;
            c.bus_kind = audio::BusKind::ReverbSend;
            c.bus_index = static_cast<std::uint8_t>(k);
            c.level_db = level;
            commands.queue.push_back(c);
            w.sent_db[k] = level;
        }
    }
}

namespace {

// Keeps its list between frames so that the storage is reused. The frame only holds a span over
// it, so the list must not change before acoustics_step returns.
struct UpdateAcoustics {
    std::vector<ChunkPos> changed;
    void operator()(engine::World& w) {
        changed.clear();
        for (const game::mirror::ChunkEvent& e : w.read<game::mirror::ChunkEvent>()) {
            if (e.kind == game::mirror::ChunkEventKind::Changed) changed.push_back(e.pos);
        }
        AcousticsFrame f;
        const auto* time = w.get_resource<engine::Time>();
        f.now = time ? time->elapsed_secs() : 0.0;
        f.listener = w.resource<Listener>().position;
        // Without an own player the teleport count stays 0.
        w.query<const game::protocol::PlayerState>().with<game::mirror::OwnPlayer>().each(
            [&](const game::protocol::PlayerState& s) { f.teleports = s.teleports; });
        f.world = w.get_resource<game::mirror::ClientWorld>();
        f.changed = changed;
        if (auto* pools = w.get_resource_mut<engine::TaskPools>()) f.pool = &pools->async_compute;
        acoustics_step(w.resource_mut<ProbeWorker>(), f, w.resource_mut<Probe>(), w.resource_mut<AudioCommands>());
    }
};

}  // namespace

void acoustics_block(engine::App& app) {
    // Resources that are already present are kept, so values inserted earlier are not overwritten.
    if (!app.world().has_resource<Listener>()) app.insert_resource(Listener{});
    if (!app.world().has_resource<Probe>()) app.insert_resource(Probe{});
    if (!app.world().has_resource<ProbeWorker>()) app.insert_resource(ProbeWorker{});
    if (!app.world().has_resource<Muffle>()) app.insert_resource(Muffle{});
    if (app.world().get_resource<engine::Messages<game::mirror::ChunkEvent>>() == nullptr)
        app.add_message<game::mirror::ChunkEvent>();
    // Runs after the listener has been moved, so a probe starts from this frame's position; the
    // muffle update follows it.
    app.add_systems(engine::Update, engine::system("client::sound::update_acoustics", UpdateAcoustics{})
                                        .in_set(SOUND_SOURCES)
                                        .after("client::sound::follow_listener"));
    app.add_systems(engine::Update, engine::system("client::sound::update_muffle", update_muffle)
                                        .in_set(SOUND_SOURCES)
                                        .after("client::sound::update_acoustics"));
}

}  // namespace client::sound
