/*
 * Treats a river as pieces 32 blocks long, named by the cell of their segment and an index along
 * it, and derives their geometry and generated flow from the seed. reach_segment decides whether
 * an id exists; the flow, neighbour and column functions build on it, and a rectangle of candidate
 * chunk columns is narrowed down by the water tables. ensure_reaches stores the results as records
 * in the world, and reach_cross_section_wake queues changes for chunks around a disturbed cross
 * section. reach_psi works on block corners, through a cache of water tables.
 */
#include "voxel_core/worldgen/reach.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <numeric>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fmath.hpp"
#include "voxel_core/worldgen/invariant.hpp"
#include "voxel_core/worldgen/valley.hpp"

namespace voxel_core::worldgen {
namespace {

bool has_river_network(WorldgenKind kind) {
    return kind == WorldgenKind::TerrainV4 || kind == WorldgenKind::TerrainV5;
}

const RiverSegment* river_of(const ReachSegment& s) { return std::get_if<RiverSegment>(&s); }
bool valid(const ReachSegment& s) { return !std::holds_alternative<std::monostate>(s); }

// pieces must be sorted. The search spares callers a scan of the chunk's 1024 columns when the
// piece is absent.
bool table_lists(const WaterTable& t, const ReachId& id) {
    return std::binary_search(t.pieces.begin(), t.pieces.end(), id);
}

template <typename Fn>
void for_each_rect_column(const ChunkRect& r, Fn&& fn) {
    // 64-bit counters let the inclusive loop end even when a bound is the largest 32-bit value. z
    // is the outer loop, which sets the order of the lists built on it.
    for (std::int64_t cz = r.z0; cz <= r.z1; ++cz)
        for (std::int64_t cx = r.x0; cx <= r.x1; ++cx) fn(static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz));
}

std::int32_t floor32(std::int64_t v) { return static_cast<std::int32_t>(chunk_coord_of<std::int64_t>(v)); }

}  // namespace

std::int64_t segment_reach_flow(const RiverSegment& s) {
    // The low four bits of style scale the flow and a negative depth counts as 0: depth 2, factor
    // 3 and half width 5 give 64 * 2 * 3 * 2 * 5 = 3840.
    return 64 * std::max<std::int64_t>(s.depth, 0) * (s.style & 0x0f) * 2 * static_cast<std::int64_t>(s.half_width);
}

std::int64_t segment_piece_count(const RiverSegment& s) {
    // Rounds up, so length 33 has two pieces and length 0 none. The check keeps each piece index
    // within the 16 bits of ReachId.
    const std::int64_t n = (s.len + 31) / 32;
    check_invariant(s.len < (std::int64_t{1} << 21) && n <= 0xffff, "segment < 2 Mm");
    return n;
}

ReachSegment reach_segment(std::uint64_t seed, WorldgenKind kind, const ReachId& id) {
    if (kind == WorldgenKind::FlatRiver) {
        if (id.az == 0 && id.ax >= 0 && id.ax <= 7 && id.piece < 32) return FlatRiverChannel{};
        return std::monostate{};
    }
    if (!has_river_network(kind)) return std::monostate{};
    const auto s = valley_cached(kind == WorldgenKind::TerrainV5, seed, id.ax, id.az);
    if (!s || id.piece >= segment_piece_count(*s)) return std::monostate{};
    return *s;
}

std::optional<ReachOutflow> reach_downstream(std::uint64_t seed, WorldgenKind kind, const ReachId& id) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    if (!valid(seg)) return std::nullopt;
    const RiverSegment* s = river_of(seg);
    const std::int64_t n = s ? segment_piece_count(*s) : 32;
    if (id.piece + 1 < n) return ReachOutflow{ReachOutflow::Kind::Next, {id.ax, id.az, static_cast<std::uint16_t>(id.piece + 1)}};
    if (!s) return ReachOutflow{ReachOutflow::Kind::Sea, {}};
    const std::int32_t bx = base::floor_div(s->b_x, RIVER_CELL);
    const std::int32_t bz = base::floor_div(s->b_z, RIVER_CELL);
    // The last piece leads to the cell that holds the end point b. A valley there is tested before
    // mouth, so mouth counts only when no segment continues; what remains ends in a pit lake,
    // given in cell rather than block coordinates.
    if (valley_cached(kind == WorldgenKind::TerrainV5, seed, bx, bz)) {
        return ReachOutflow{ReachOutflow::Kind::Next, {bx, bz, 0}};
    }
    if (s->mouth != 0) return ReachOutflow{ReachOutflow::Kind::Sea, {}};
    ReachOutflow out{ReachOutflow::Kind::PitLake, {}};
    out.lake_x = bx;
    out.lake_z = bz;
    return out;
}

std::vector<ReachId> reach_upstream(std::uint64_t seed, WorldgenKind kind, const ReachId& id) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    if (!valid(seg)) return {};
    if (id.piece > 0) return {ReachId{id.ax, id.az, static_cast<std::uint16_t>(id.piece - 1)}};
    if (!river_of(seg)) return {};
    const bool v5 = kind == WorldgenKind::TerrainV5;
    const std::int32_t nb[4][2] = {{wrap_add(id.ax, 1), id.az}, {wrap_add(id.ax, -1), id.az},
                                   {id.ax, wrap_add(id.az, 1)}, {id.ax, wrap_add(id.az, -1)}};
    std::vector<ReachId> out;
    for (const auto& n : nb) {
        const Downstream d = river_downstream(v5, seed, n[0], n[1]);
        // A neighbour counts only if it drains into this very cell and has a valley of its own;
        // its last piece is the one that joins.
        if (!d.drains || d.tx != id.ax || d.tz != id.az) continue;
        if (const auto up = valley_cached(v5, seed, n[0], n[1])) {
            out.push_back({n[0], n[1], static_cast<std::uint16_t>(segment_piece_count(*up) - 1)});
        }
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::int64_t reach_flow(std::uint64_t seed, WorldgenKind kind, const ReachId& id) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    if (const RiverSegment* s = river_of(seg)) return segment_reach_flow(*s);
    return valid(seg) ? FLAT_RIVER_FLOW : 0;
}

std::int64_t reach_head_inflow(std::uint64_t seed, WorldgenKind kind, const ReachId& id) {
    // Flow is constant along a segment, so only the head can gain water. An own flow of 3840 with
    // tributaries of 1000 and 1500 leaves 1340; the result is negative when the tributaries bring
    // more.
    if (id.piece != 0) return 0;
    const ReachSegment seg = reach_segment(seed, kind, id);
    std::int64_t own = 0;
    if (const RiverSegment* s = river_of(seg)) own = s->len >= 1 ? segment_reach_flow(*s) : 0;
    else if (valid(seg)) own = FLAT_RIVER_FLOW;
    for (const ReachId& up : reach_upstream(seed, kind, id)) own -= reach_flow(seed, kind, up);
    return own;
}

std::optional<std::uint32_t> reach_along_at(std::uint64_t seed, WorldgenKind kind, const ReachId& id, std::int32_t x,
                                            std::int32_t z) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    if (!valid(seg)) return std::nullopt;
    const RiverSegment* s = river_of(seg);
    // Flat channels run towards falling x: x 1023 is step 0 and x 0 is step 1023.
    if (!s) return static_cast<std::uint32_t>(1023 - static_cast<std::int64_t>(x));
    // Projects the block's centre on the line from a to b; doubling keeps the half block in whole
    // numbers. With a at (0, 0), b at (100, 0) and len 100, block (10, 0) gives 2100 / 200 = 10.
    // Blocks beyond an end are clamped to the first or last step.
    const std::int64_t t = (2 * (static_cast<std::int64_t>(x) - s->a_x) + 1) * (static_cast<std::int64_t>(s->b_x) - s->a_x) +
                           (2 * (static_cast<std::int64_t>(z) - s->a_z) + 1) * (static_cast<std::int64_t>(s->b_z) - s->a_z);
    const std::int64_t along = std::clamp<std::int64_t>(base::floor_div<std::int64_t>(t, 2 * s->len), 0, s->len - 1);
    return static_cast<std::uint32_t>(along);
}

ChunkRect reach_chunk_rect(const ReachSegment& seg, std::int32_t a0, std::uint16_t piece) {
    const RiverSegment* s = river_of(seg);
    if (!s) {
        // Piece 0 starts at x 1023, which is chunk 31, and each later piece lies one chunk lower.
        // The two rows of chunks meet at z 128 * a0.
        const std::int32_t x = 31 - piece;
        return {x, x, floor32(128 * static_cast<std::int64_t>(a0) - 4), 4 * a0};
    }
    const std::int64_t u = 32 * static_cast<std::int64_t>(piece);
    const std::int64_t dx = static_cast<std::int64_t>(s->b_x) - s->a_x;
    const std::int64_t dz = static_cast<std::int64_t>(s->b_z) - s->a_z;
    // len is a whole number and its square need not equal r. Scaling by len * u / r yields the
    // point whose projection, divided by len as in reach_along_at, is about u.
    const std::int64_t r = dx * dx + dz * dz;
    const std::int64_t px = s->a_x + base::floor_div<std::int64_t>(dx * s->len * u, r);
    const std::int64_t pz = s->a_z + base::floor_div<std::int64_t>(dz * s->len * u, r);
    std::int64_t qx = s->b_x;
    std::int64_t qz = s->b_z;
    // The last piece is cut short at b: with length 70, piece 2 runs from 64 to the end.
    if (u + 32 < s->len) {
        qx = s->a_x + base::floor_div<std::int64_t>(dx * s->len * (u + 32), r);
        qz = s->a_z + base::floor_div<std::int64_t>(dz * s->len * (u + 32), r);
    }
    // The margin widens at a coast: half width 5 gives 7 blocks, or 14 there. Chunks without the
    // piece are filtered out by callers, but water outside the rectangle would be missed.
    const std::int64_t m = s->coast ? 2 * static_cast<std::int64_t>(s->half_width) + 4 : s->half_width + 2;
    return {floor32(std::min(px, qx) - m), floor32(std::max(px, qx) + m), floor32(std::min(pz, qz) - m),
            floor32(std::max(pz, qz) + m)};
}

std::optional<WaterTable> reach_table(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz) {
    if (kind == WorldgenKind::FlatRiver) return flat_river_table(cx, cz);
    if (has_river_network(kind)) return rivers_and_lakes_table(kind == WorldgenKind::TerrainV5, seed, cx, cz);
    return std::nullopt;
}

// cz comes before cx in the parameters, yet the result pair is (cx, cz).
std::optional<std::pair<std::int32_t, std::int32_t>> chunk_column_has_reach(std::uint64_t seed, WorldgenKind kind,
                                                                             const ReachId& id, std::int32_t cz,
                                                                             std::int32_t cx) {
    const auto t = reach_table(seed, kind, cx, cz);
    if (!t || !t->piece_of || !table_lists(*t, id)) return std::nullopt;
    for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i)
        if (t->piece_at(i) == id) return std::pair{cx, cz};
    return std::nullopt;
}

std::vector<std::pair<std::int32_t, std::int32_t>> reach_chunk_columns(std::uint64_t seed, WorldgenKind kind,
                                                                      const ReachId& id) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    if (!valid(seg)) return out;
    for_each_rect_column(reach_chunk_rect(seg, id.ax, id.piece), [&](std::int32_t cx, std::int32_t cz) {
        if (auto c = chunk_column_has_reach(seed, kind, id, cz, cx)) out.push_back(*c);
    });
    return out;
}

std::vector<std::pair<std::int32_t, std::int32_t>> reach_column_list(std::uint64_t seed, WorldgenKind kind,
                                                                    const ReachId& id) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    if (!valid(seg)) return out;
    for_each_rect_column(reach_chunk_rect(seg, id.ax, id.piece), [&](std::int32_t cx, std::int32_t cz) {
        const auto t = reach_table(seed, kind, cx, cz);
        if (!t || !table_lists(*t, id)) return;
        for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
            if (t->piece_at(i) == id) {
                out.emplace_back(wrap_add(chunk_origin(cx), static_cast<std::int32_t>(i % CHUNK_SIZE)),
                                 wrap_add(chunk_origin(cz), static_cast<std::int32_t>(i / CHUNK_SIZE)));
            }
        }
    });
    return out;
}

std::vector<ReachPieceColumns> reach_piece_columns(std::uint64_t seed, WorldgenKind kind, const ReachId& id) {
    const ReachSegment seg = reach_segment(seed, kind, id);
    std::vector<ReachPieceColumns> out;
    if (!valid(seg)) return out;
    const RiverSegment* s = river_of(seg);
    for_each_rect_column(reach_chunk_rect(seg, id.ax, id.piece), [&](std::int32_t cx, std::int32_t cz) {
        const auto t = reach_table(seed, kind, cx, cz);
        if (!t || !t->piece_of || !table_lists(*t, id)) return;
        ReachPieceColumns item{{}, cx, cz};
        for (std::size_t i = 0; i < CHUNK_COLUMNS; ++i) {
            if (t->piece_at(i) != id) continue;
            const std::int32_t x = wrap_add(chunk_origin(cx), static_cast<std::int32_t>(i % CHUNK_SIZE));
            const std::int32_t z = wrap_add(chunk_origin(cz), static_cast<std::int32_t>(i / CHUNK_SIZE));
            item.along.push_back(s ? segment_along(*s, x, z) : 1023 - x);
        }
        // Stored entries are never empty, and their values are sorted and distinct;
        // reach_cross_section_wake relies on that for front, back and its binary search.
        if (item.along.empty()) return;
        std::sort(item.along.begin(), item.along.end());
        item.along.erase(std::unique(item.along.begin(), item.along.end()), item.along.end());
        out.push_back(std::move(item));
    });
    return out;
}

const std::optional<WaterTable>& WaterColumnCache::table(std::int32_t cx, std::int32_t cz) {
    for (const TableEntry& e : tables_)
        if (e.cx == cx && e.cz == cz) return e.table;
    // An absent table is stored too, so a chunk column is computed once whatever the outcome.
    tables_.push_back({cx, cz, reach_table(seed_, kind_, cx, cz)});
    return tables_.back().table;
}

bool WaterColumnCache::ground_at_least_62(std::int32_t x, std::int32_t z) {
    for (const Ground& g : ground_)
        if (g.x == x && g.z == z) return g.high;
    const bool high = column_height(seed_, kind_, x, z) >= 62;
    ground_.push_back({x, z, high});
    return high;
}

WaterColumnInfo water_column_cached(WaterColumnCache& cache, std::int32_t x, std::int32_t z) {
    const std::optional<WaterTable>& t = cache.table(chunk_coord_of(x), chunk_coord_of(z));
    if (!t) return {};
    const auto col = column_index(local_coord_of(x), local_coord_of(z));
    WaterColumnInfo out{t->kind[col], std::nullopt};
    if (t->kind_at(col) == WaterKind::River) {
        out.reach = t->piece_at(col);
        check_invariant(out.reach.has_value(), "a river column has a piece");
    }
    return out;
}

std::int32_t reach_psi(WaterColumnCache& cache, std::int32_t x, std::int32_t z) {
    if (!has_river_network(cache.kind())) return 0;
    // (x, z) is a block corner here, and these are the four columns that meet at it.
    const std::int32_t cols[4][2] = {{x, z}, {wrap_add(x, -1), z}, {x, wrap_add(z, -1)}, {wrap_add(x, -1), wrap_add(z, -1)}};
    WaterColumnInfo info[4];
    for (int i = 0; i < 4; ++i) info[i] = water_column_cached(cache, cols[i][0], cols[i][1]);
    std::optional<RiverSegment> chosen;
    ReachId chosen_id;
    std::int64_t chosen_h = 0;
    for (const WaterColumnInfo& c : info) {
        if (!c.reach) continue;
        const ReachSegment seg = reach_segment(cache.seed(), cache.kind(), *c.reach);
        const RiverSegment* s = river_of(seg);
        check_invariant(s != nullptr, "a piece's segment");
        const std::int64_t bx = static_cast<std::int64_t>(s->b_x) - s->a_x;
        const std::int64_t bz = static_cast<std::int64_t>(s->b_z) - s->a_z;
        const std::int64_t t = (static_cast<std::int64_t>(x) - s->a_x) * bx + (static_cast<std::int64_t>(z) - s->a_z) * bz;
        // h is how far the corner lies beyond either end of the segment, scaled by the segment's
        // length; it is 0 alongside the segment.
        const std::int64_t h = std::max({t - (bx * bx + bz * bz), -t, std::int64_t{0}});
        bool better = !chosen;
        if (chosen) {
            // Compares h / len without division, in 128 bits to avoid overflow. h 300 at len 100
            // is 3 blocks and h 500 at len 250 only 2, so the second wins. Equal distances go to
            // the smaller id, so the order of the four columns has no effect.
            const i128 lhs = static_cast<i128>(h) * chosen->len;
            const i128 rhs = static_cast<i128>(chosen_h) * s->len;
            better = lhs < rhs || (lhs == rhs && *c.reach < chosen_id);
        }
        if (better) {
            chosen = *s;
            chosen_id = *c.reach;
            chosen_h = h;
        }
    }
    if (!chosen) return 0;
    bool bank = false;
    for (int i = 0; i < 4 && !bank; ++i) {
        if (water_kind_of(info[i].kind) == WaterKind::None) bank = cache.ground_at_least_62(cols[i][0], cols[i][1]);
    }
    const RiverSegment& s = *chosen;
    const std::int64_t q = segment_reach_flow(s);
    const std::int64_t c = (static_cast<std::int64_t>(x) - s.a_x) * (static_cast<std::int64_t>(s.b_z) - s.a_z) -
                           (static_cast<std::int64_t>(z) - s.a_z) * (static_cast<std::int64_t>(s.b_x) - s.a_x);
    std::int64_t psi = 0;
    if (bank) {
        // At a bank the value is pinned to 0 or q by the side of the centre line, so it stays the
        // same along one bank.
        psi = c > 0 ? 0 : q;
    } else {
        // Runs linearly from 0 at one edge through q / 2 on the centre line to q at the other.
        // With q 3840 and half width 5 each block changes it by 384, so one block off centre on
        // the side of positive c gives 1536. The factors must match segment_reach_flow.
        const std::int64_t num = s.len * q - 2 * c * 64 * std::max<std::int64_t>(s.depth, 0) * (s.style & 0x0f);
        psi = std::clamp<std::int64_t>(base::floor_div<std::int64_t>(num, 2 * s.len), 0, q);
    }
    check_invariant(psi <= std::numeric_limits<std::int32_t>::max(), "ψ ≤ q_r fits i32");
    return static_cast<std::int32_t>(psi);
}

NewReachRecord reach_record_new(const ReachId& id, const FluidReachWorld& world, std::uint64_t seed, WorldgenKind kind,
                                std::uint64_t owner) {
    NewReachRecord r;
    // A flow already stored in the world wins over the generated one; inflows and head_inflow
    // still come from the generator.
    r.own_flow = world.stored_flow(id).value_or(reach_flow(seed, kind, id));
    for (const ReachId& up : reach_upstream(seed, kind, id)) r.inflows.push_back({up, reach_flow(seed, kind, up)});
    r.outflow = reach_downstream(seed, kind, id).value_or(ReachOutflow{ReachOutflow::Kind::Sea, {}});
    r.head_inflow = reach_head_inflow(seed, kind, id);
    r.owner = owner;
    return r;
}

std::uint64_t ensure_reaches(FluidReachWorld& world, std::uint64_t seed, WorldgenKind kind,
                             const std::vector<ReachId>& ids, std::uint64_t owner) {
    std::uint64_t added = 0;
    for (const ReachId& id : ids) {
        // reach_downstream gives nothing for an id without a piece, so it serves as the existence
        // test. Reaches already held are left alone and keep their owner.
        if (!reach_downstream(seed, kind, id) || world.holds_reach(id)) continue;
        world.insert_reach(id, reach_record_new(id, world, seed, kind, owner));
        world.note_new_reach(id);
        ++added;
    }
    world.add_created_reaches(added);
    return added;
}

void reach_cross_section_wake(FluidReachWorld& world, std::uint64_t seed, WorldgenKind kind, const ReachId& id,
                              std::int32_t x, std::int32_t z, std::uint64_t context) {
    const auto along_u = reach_along_at(seed, kind, id, x, z);
    if (!along_u) return;
    const std::int64_t along = *along_u;
    if (!world.cross_section(id)) world.store_cross_section(id, reach_piece_columns(seed, kind, id));
    // A copy, so that later calls on world can't change the list while it is in use.
    const std::vector<ReachPieceColumns> cols = *world.cross_section(id);
    const std::size_t n = cols.size();
    std::vector<bool> near(n), held(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = cols[i].along;
        // Finds the first value from along - 1 on and checks that it is not past along + 1. For
        // along 40, values 36 and 42 are not near, while 36 and 41 are.
        const auto it = std::lower_bound(a.begin(), a.end(), along - 1);
        near[i] = it != a.end() && *it <= along + 1;
        held[i] = near[i] || world.held_chunk_column(id, cols[i].cx, cols[i].cz);
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        auto key = [&](std::size_t i) {
            const auto& a = cols[i].along;
            // The sum of first and last is twice the middle of the entry, so this orders entries
            // from head to end; cz and cx settle ties.
            return std::tuple{static_cast<std::int64_t>(a.front()) + a.back(), cols[i].cz, cols[i].cx};
        };
        return key(p) < key(q);
    });
    std::optional<std::size_t> first, last;
    for (std::size_t k = 0; k < n; ++k) {
        if (!held[order[k]]) continue;
        if (!first) first = k;
        last = k;
    }
    if (first) {
        // Closes gaps between the held entries. Held entries that are not near stay unmarked.
        for (std::size_t k = *first; k <= *last; ++k)
            if (!held[order[k]]) near[order[k]] = true;
        const std::size_t before = *first;
        const std::size_t after = n - 1 - *last;
        // With free entries at both ends the shorter side is marked too, the head on a tie, so the
        // covered run reaches an end of the piece. Of eight entries with 2 to 4 held, two lie
        // before and three after, so 0 and 1 are marked.
        if (before != 0 && after != 0) {
            if (before <= after) {
                for (std::size_t k = 0; k < *first; ++k) near[order[k]] = true;
            } else {
                for (std::size_t k = *last + 1; k < n; ++k) near[order[k]] = true;
            }
        }
    }
    world.count_wake(static_cast<std::size_t>(std::count(near.begin(), near.end(), true)));
    // Only x and z are compared, so registered chunks at every height of a marked column match.
    auto is_near = [&](const ChunkKey& key) {
        for (std::size_t i = 0; i < n; ++i)
            if (near[i] && cols[i].cx == key.x && cols[i].cz == key.z) return true;
        return false;
    };
    std::vector<ChunkKey> keys;
    for (const ChunkKey& k : world.registered_chunks(id))
        if (is_near(k)) keys.push_back(k);
    std::stable_sort(keys.begin(), keys.end());
    for (const ChunkKey& k : keys)
        if (world.cell_override_at(k) == 0) world.queue_cell_change(k, context);
}

}  // namespace voxel_core::worldgen
