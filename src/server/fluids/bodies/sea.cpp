/*
 * Turns generated sea into simulated cells, holds those cells at sea level and books the mass this
 * adds or removes. A chunk enters `sea_chunks` through materialise_sea_chunk or
 * adopt_loaded_sea_chunk, and from then on sea_pass clamps it after the cell step. The pass
 * handles touched cells first, then listed faces, then wakes and wire rows, with one ClampTotals
 * carrying the results. Block edits come in through sea_cell_edit. These paths share the counters
 * in WaterBodies, which sea_account_net reads back as one figure.
 */
#include "server/fluids/bodies/sea.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "engine/log.hpp"
#include "server/fluids/bodies/lake_water.hpp"
#include "server/fluids/bodies/sea_account.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/wire/wire.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/generated.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
constexpr std::uint8_t ALL_FACES = 63;

// A loaded chunk's generated water with its column's table, or none.
struct WaterOf {
    const world::WorldChunk* entry = nullptr;
    const voxel_core::worldgen::ChunkWater* water = nullptr;
    const voxel_core::worldgen::WaterTable* table = nullptr;
};

// Finds only what the world already has: a chunk that is absent or lacks blocks or generated
// water, or whose column table is not cached, gives nothing, and no table is made here.
std::optional<WaterOf> water_of(const world::World& world, ChunkPos key) {
    const world::WorldChunk* e = world.chunk_at(key);
    if (e == nullptr || e->chunk == nullptr || !e->fluid) return std::nullopt;
    const auto* table = world.cached_water_table(key.x, key.z);
    if (table == nullptr) return std::nullopt;
    return WaterOf{e, &*e->fluid, table};
}

// The generated mass of a cell under the chunk's generated water, none when it lies outside.
std::optional<std::uint16_t> generated_sea_cell(const WaterOf& w, ChunkPos key, std::uint32_t cell) {
    // Cells are numbered layer by layer: with C columns a layer, cell 2C + 5 is column 5 at height
    // 2 in the chunk.
    const std::uint32_t col = cell % voxel_core::CHUNK_COLUMNS;
    const auto y = static_cast<std::int32_t>(cell / voxel_core::CHUNK_COLUMNS);
    if (!vf::generated_span(w.water->water, col).holds(y)) return std::nullopt;
    return vf::generated_mass(w.table->level[col], voxel_core::chunk_origin(key.y) + y);
}

struct ClampTotals {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::vector<ChunkPos> touched;
    std::vector<BlockPos> wake;
};

// Every given cell of a materialised sea chunk back at its sea target.
template <typename EachCell>
void clamp_sea_cells(voxel_core::fluid::FluidWorld& cells, const std::set<ChunkPos>& sea_chunks, const world::World& world,
                     ChunkPos key, ClampTotals& t, EachCell&& each) {
    // `each` is handed the pin function and calls it with cell indices, so one body serves both a
    // stepped chunk's touched bits and an outbox's entries.
    if (!sea_chunks.contains(key)) return;
    const auto w = water_of(world, key);
    if (!w) return;
    vf::FluidChunk* c = cells.find_chunk(key);
    vf::fluid_check(c != nullptr, "stepped or flowed into");
    bool moved = false;
    each([&](std::uint32_t cell) {
        const auto [a, r] = vf::sea_cell_target(*c, key, w->water->water, *w->table, cell, t.wake);
        t.added += a;
        t.removed += r;
        moved = moved || a != 0 || r != 0;
    });
    if (moved) t.touched.push_back(key);
}

// The listed faces pinned round-robin from the cursor until more than 3072 is spent.
void pin_sea_faces(voxel_core::fluid::FluidWorld& cells, WaterBodies& bodies, const world::World& world, const InSimRange& in_range, ClampTotals& t) {
    WaterBodies& b = bodies;
    std::vector<SeaFace>& faces = b.sea_faces;
    const std::size_t m = faces.size();
    if (m == 0) return;
    const std::size_t start = face_walk_start(faces, b.sea_cursor);
    std::uint64_t spent = 0;
    for (std::size_t n = 0; n < m; ++n) {
        SeaFace& f = faces[(start + n) % m];
        if (cells.find_chunk(f.key) == nullptr) {
            // A chunk no longer in the cells has nothing to pin; its emptied mask lets sea_pass
            // drop the entry.
            f.mask = 0;
            continue;
        }
        if (!in_range(f.key)) continue;
        for (std::size_t d = 0; d < 6; ++d) {
            if ((f.mask & (1u << d)) == 0) continue;
            const ChunkPos nk = vf::offset_key(f.key, d);
            const auto nw = water_of(world, nk);
            // Pinning is for water still outside the cells. Where the neighbour is in them, or its
            // generated water cannot be found, the face is dropped at no cost until listed again.
            if (cells.find_chunk(nk) != nullptr || !nw) {
                f.mask &= static_cast<std::uint8_t>(~(1u << d));
                continue;
            }
            // Tested before the pin: at 0, 1024, 2048 and 3072 spent a face still goes ahead, at
            // 4096 the walk stops, so a call pins at most four. The bits not reached stay set and
            // the cursor names this chunk, so the next call goes on with them.
            if (spent > SEA_FACE_BUDGET - SEA_FACE_COST) {
                b.sea_cursor = f.key;
                return;
            }
            const auto [a, r] = vf::sea_level_clamp(cells, f.key, d, vf::SolidMask::of_chunk(*nw->entry->chunk),
                                                    nw->water->water, *nw->table, t.wake);
            spent += SEA_FACE_COST;
            ++b.faces_pinned;
            f.mask &= static_cast<std::uint8_t>(~(1u << d));
            t.added += static_cast<std::uint64_t>(a);
            t.removed += static_cast<std::uint64_t>(r);
            if (a != 0 || r != 0) t.touched.push_back(f.key);
        }
    }
}

}  // namespace

// Equal keys are neighbours after the sort, so an entry either joins the one last written or moves
// down to `out`, which never passes `i`. Masks 1 and 4 for one chunk become 5. face_walk_start
// needs this order for its binary search.
void sort_merge_faces(std::vector<SeaFace>& faces) {
    std::sort(faces.begin(), faces.end(), [](const SeaFace& a, const SeaFace& b) { return a.key < b.key; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (out > 0 && faces[out - 1].key == faces[i].key) {
            faces[out - 1].mask |= faces[i].mask;
        } else {
            faces[out++] = faces[i];
        }
    }
    faces.resize(out);
}

// If the cursor's chunk has left the list, the next larger key is taken, and past the last entry
// the walk wraps to 0. An empty list gives 0 too, which is no valid index, so the caller must test
// for it first.
std::size_t face_walk_start(const std::vector<SeaFace>& faces, std::optional<ChunkPos>& cursor) {
    std::size_t start = 0;
    if (cursor) {
        start = static_cast<std::size_t>(std::lower_bound(faces.begin(), faces.end(), *cursor,
                                                          [](const SeaFace& f, ChunkPos k) { return f.key < k; }) -
                                         faces.begin());
        cursor.reset();
    }
    return start >= faces.size() ? 0 : start;
}

bool materialise_sea_chunk(Materialise into, std::set<ChunkPos>& sea_chunks, world::World& world, ChunkPos key) {
    if (unmaterialised_water_kind(into.cells, world, key) != Unmaterialised::Sea) return false;
    const auto w = water_of(world, key);
    vf::fluid_check(w.has_value(), "a sea chunk");
    const std::int64_t placed =
        vf::place_generated(into.cells, key, vf::SolidMask::of_chunk(*w->entry->chunk), w->water->water, *w->table);
    WaterBodies& b = into.bodies;
    if (into.opening_budget > 0) --into.opening_budget;
    sea_chunks.insert(key);
    into.snapshot_stale.insert(key);
    ++b.materialised;
    b.materialised_mass += static_cast<std::uint64_t>(placed);
    // `materialised_mass` is a running total of what entered, while `sea_base` and the chunk's own
    // credit hold what is taken back when the chunk leaves.
    sea_base_credit_chunk(b, key, static_cast<std::uint64_t>(placed));
    sea_revert_queue(b, RevertKey::sea(key), into.tick);
    mark_chunk_changed(into.wire, key);
    claim_zero_levels(into.cells, into.wire, key);
    return true;
}

void sea_pass(WaterBodies& bodies, ChangedCells out, const CellStepState& step, const std::set<ChunkPos>& sea_chunks,
              const world::World& world, const InSimRange& in_range) {
    const std::size_t n = step.chunk_jobs_last;
    vf::fluid_check(n <= step.scratch.size(), "stepped chunks within the job slots");
    ClampTotals t;
    std::vector<ChunkPos> stepped;
    for (std::size_t k = 0; k < n; ++k) stepped.push_back(step.scratch[k].key);
    std::sort(stepped.begin(), stepped.end());
    for (std::size_t k = 0; k < n; ++k) {
        const vf::CellStepOut& slot = step.scratch[k];
        clamp_sea_cells(out.cells, sea_chunks, world, slot.key, t, [&](auto&& pin) {
            for (std::uint32_t w = 0; w < slot.touched.size(); ++w) {
                // Each round takes the lowest set bit and clears it. Word 2 holding bits 1 and 3
                // gives cells 65 and 67.
                for (std::uint32_t bits = slot.touched[w]; bits != 0; bits &= bits - 1) {
                    pin(w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits)));
                }
            }
        });
        for (std::size_t d = 0; d < 6; ++d) {
            if (slot.outboxes[d].empty()) continue;
            const ChunkPos nk = vf::offset_key(slot.key, d);
            // A neighbour that was stepped itself is clamped through its own slot; one that only
            // received water has just its inflow cells clamped here. The search needs `stepped`
            // sorted.
            if (std::binary_search(stepped.begin(), stepped.end(), nk)) continue;
            clamp_sea_cells(out.cells, sea_chunks, world, nk, t, [&](auto&& pin) {
                for (const vf::OutboxEntry& e : slot.outboxes[d]) pin(e.cell);
            });
        }
    }
    // Sea chunks this tick touched list all their faces again.
    if (n > 0) {
        // The same chunk may be pushed several times, or still have an entry from an earlier tick;
        // the merge below joins them and restores the order the walk needs.
        std::vector<ChunkPos> listed = t.touched;
        for (const vf::ListedChunk& l : out.cells.listed) listed.push_back(l.key);
        for (const ChunkPos k : listed) {
            if (sea_chunks.contains(k) && in_range(k)) bodies.sea_faces.push_back({k, ALL_FACES});
        }
    }
    sort_merge_faces(bodies.sea_faces);
    pin_sea_faces(out.cells, bodies, world, in_range, t);
    std::erase_if(bodies.sea_faces, [](const SeaFace& f) { return f.mask == 0; });

    for (const BlockPos p : t.wake) out.cells.wake_at(p);
    std::sort(t.touched.begin(), t.touched.end());
    t.touched.erase(std::unique(t.touched.begin(), t.touched.end()), t.touched.end());
    for (const ChunkPos k : t.touched) {
        take_chunk_rows(out.wire, out.cells, k);
        out.snapshot_stale.insert(k);
    }
    bodies.clamp_in += t.added;
    bodies.clamp_out += t.removed;
}

void sea_cell_edit(ChangedCells out, WaterBodies& bodies, OpeningState& openings, const std::set<ChunkPos>& generated_chunks,
                   world::World& world, BlockPos cell, bool closed, const ChunkOpener& open) {
    const ChunkPos key = voxel_core::chunk_pos_of(cell);
    const std::uint32_t index = voxel_core::cell_index(voxel_core::local_pos_of(cell));
    const auto own = water_of(world, key);
    const bool sea_chunk = own && own->water->all_sea;
    // Set only for a cell inside the generated sea of an all-sea chunk. If that chunk is not in
    // the cells, nothing is booked or opened below, and an opened cell is only woken around.
    const std::optional<std::uint16_t> own_g = sea_chunk ? generated_sea_cell(*own, key, index) : std::nullopt;

    // A cell under the generated water of a credited lake or river chunk outside its lake
    // columns (whose water is the lake's): the account follows the cell, and the cell itself is
    // left to the simulation.
    if (!own_g && own && generated_chunks.contains(key) && bodies.generated_credit.contains(key) &&
        own->table->kind_at(index & (voxel_core::CHUNK_COLUMNS - 1)) != voxel_core::worldgen::WaterKind::Lake) {
        const auto g = voxel_core::worldgen::generated_water_cell(own->water->water, *own->table, key.y, index);
        if (g.water) sea_base_book_cell(bodies, key, g.mass, closed, "river mass of a placement", cell);
    }
    // A cell under the sea of a materialised sea chunk: the account follows the cell.
    if (own_g && out.cells.find_chunk(key) != nullptr) {
        sea_base_book_cell(bodies, key, *own_g, closed, "sea mass of a placement", cell);
        if (!closed) {
            // The opened cell takes its generated mass at once and only the change is booked as
            // clamped: from 1000 to 4096 adds 3096 to `clamp_in`, from 5000 to 4096 adds 904 to
            // `clamp_out`.
            const std::uint16_t old = out.cells.mass_at(cell);
            out.cells.set_mass_at(cell, *own_g);
            if (*own_g > old) bodies.clamp_in += *own_g - old;
            if (old > *own_g) bodies.clamp_out += old - *own_g;
            mark_chunk_changed(out.wire, key);
            out.snapshot_stale.insert(key);
        }
    } else if (!own_g && !closed) {
        // The unmaterialised sea beside or above the opened cell (never the one below) becomes real.
        static constexpr std::array<std::size_t, 5> SIDES = {0, 1, 2, 4, 5};
        // Room for the worst case: five sides with at most three chunks each, a lake chunk and the
        // ones above and below it, make 15, and the opened cell's own chunk is the sixteenth.
        // `add` does not check this bound.
        std::array<ChunkPos, 16> list{};
        std::size_t count = 0;
        const auto add = [&](ChunkPos k) {
            if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count), k) ==
                list.begin() + static_cast<std::ptrdiff_t>(count)) {
                list[count++] = k;
            }
        };
        for (const std::size_t d : SIDES) {
            const BlockPos q = voxel_core::fluid::offset_pos(cell, d);
            const ChunkPos qk = voxel_core::chunk_pos_of(q);
            const Unmaterialised state = unmaterialised_water_kind(out.cells, world, qk);
            const auto qw = water_of(world, qk);
            if (state == Unmaterialised::None || !qw) continue;
            const std::uint32_t qi = voxel_core::cell_index(voxel_core::local_pos_of(q));
            if (state == Unmaterialised::Sea) {
                // Lying in the generated sea is not enough: a neighbour cell that is solid, or
                // whose block cannot be read, has no water to let in.
                const auto block = world.block_at(q);
                if (generated_sea_cell(*qw, qk, qi) && block && !voxel_core::block_is_solid(*block)) add(qk);
                continue;
            }
            // Lake or river water beside the opening: its chunk, and the lake chunks above and below it.
            if (!voxel_core::worldgen::generated_water_cell(qw->water->water, *qw->table, qk.y, qi).water) continue;
            add(qk);
            // River water brings the chunks above and below it itself.
            if (qw->table->kind_at(qi & (voxel_core::CHUNK_COLUMNS - 1)) == voxel_core::worldgen::WaterKind::River) continue;
            for (const std::int32_t dy : {-1, 1}) {
                const ChunkPos v{qk.x, qk.y + dy, qk.z};
                if (unmaterialised_water_kind(out.cells, world, v) == Unmaterialised::Generated) add(v);
            }
        }
        if (count > 0) {
            // The request further down covers only a chunk without generated water, so a chunk
            // whose own sea is still unmaterialised has to be opened here with the others.
            if (unmaterialised_water_kind(out.cells, world, key) == Unmaterialised::Sea) add(key);
            for (std::size_t i = 0; i < count; ++i) {
                // A chunk that waits for its lakes' tables wakes the opened cell once it has water.
                (void)open_chunk_with_cell(openings, generated_chunks, list[i], cell, open);
            }
            // The opened chunk joins the store so that the water can enter it.
            const world::WorldChunk* e = world.chunk_at(key);
            if (out.cells.find_chunk(key) == nullptr && e != nullptr && !e->fluid) openings.edit_requests.push_back(key);
        }
    }
    // Runs for openings that brought in no chunk too, so that water already in the cells nearby
    // can react to the gap.
    if (!closed) out.cells.wake_around(cell);
}

void adopt_loaded_sea_chunk(WaterBodies& bodies, MassAccounts& accounts, std::set<ChunkPos>& sea_chunks,
                            const voxel_core::fluid::FluidWorld& cells, std::uint64_t tick, const world::World& world,
                            ChunkPos key) {
    const auto w = water_of(world, key);
    const vf::FluidChunk* c = cells.find_chunk(key);
    if (!w || !w->water->all_sea || c == nullptr || sea_chunks.contains(key)) return;
    // The account holds what a materialised sea chunk is held at: the generated mass of its open
    // cells under the sea. Water below the bed or above the sea (a crater's, say) is no sea mass,
    // and stays with the loaded water.
    std::uint64_t mass = 0;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        if (c->walls.wall(i)) continue;
        if (const auto g = generated_sea_cell(*w, key, i)) mass += *g;
    }
    // Tested before anything is written, so a chunk the poured account cannot cover leaves the
    // books untouched and the unsigned subtraction cannot wrap. Otherwise the mass only changes
    // books: with 10000 poured and 8000 of sea, 2000 stays poured.
    if (accounts.poured < mass) return;
    accounts.poured -= mass;
    bodies.materialised_mass += mass;
    sea_base_credit_chunk(bodies, key, mass);
    sea_chunks.insert(key);
    sea_revert_queue(bodies, RevertKey::sea(key), tick);
}

void forget_unloaded_sea_chunk(WaterBodies& bodies, SeaBlockChecks& checks, std::set<ChunkPos>& sea_chunks, ChunkPos key,
                               std::uint64_t mass) {
    // Membership decides: for a chunk not in the set nothing is booked or cleared, so a second
    // call for the same chunk does nothing.
    if (sea_chunks.erase(key) == 0) return;
    // What it was credited with leaves: water below its bed or above its sea was never the sea's.
    constexpr const char* HELD = "mass an unloaded sea chunk held";
    // The recorded credit goes first; `mass` is taken only when the books hold no record for the
    // chunk.
    if (!sea_base_debit_chunk(bodies, key, HELD)) {
        sea_base_debit(bodies, mass, HELD,
                       BlockPos{voxel_core::chunk_origin(key.x), voxel_core::chunk_origin(key.y), voxel_core::chunk_origin(key.z)});
    }
    revert_key_forget(bodies, checks, RevertKey::sea(key));
    std::erase_if(bodies.sea_faces, [&](const SeaFace& f) { return f.key == key; });
}

// Each side is made signed before the subtraction, so a net loss comes out negative and does not
// wrap: 500 in and 800 out give -300.
std::int64_t sea_account_net(const WaterBodies& bodies, const ReachWorld& reaches, const RiverBodies& rivers) {
    const WaterBodies& b = bodies;
    return static_cast<std::int64_t>(b.materialised_mass + b.clamp_in + b.lake_in) -
           static_cast<std::int64_t>(b.clamp_out + b.reverted_mass + b.lake_out) +
           static_cast<std::int64_t>(rivers.river_in) -
           static_cast<std::int64_t>(reaches.river_out);
}

}  // namespace server::fluids
