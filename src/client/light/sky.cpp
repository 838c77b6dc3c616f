/*
 * Keeps the sky light of loaded chunks in step with the world and carries it to the GPU buffer,
 * the chunk marks and the viewer's own level. Each frame run_sky_jobs turns chunk events and edits
 * into column heights and a queue of chunks; a queued chunk is settled as fully lit or fully dark
 * from heights alone, or goes to a job whose result a later call collects. Outcomes pass through
 * ChunkSlots, which caps whole-slot writes per frame, into SkyWrites, which upload_sky_slots sends
 * on. They also feed lit_masks and dark, read by update_viewer and mark_sun_dark_chunks. All of
 * this shares SkyLight, so the systems run chained.
 */
#include "client/light/sky.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "base/numeric.hpp"
#include "client/light/edit_light.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_view.hpp"
#include "engine/commands.hpp"
#include "voxel_core/blocks.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::light {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

// Both ends are inclusive: eight layers, which the arrays of 8 chunks per column and the index y -
// BOTTOM_LAYER rely on.
constexpr std::int32_t BOTTOM_LAYER = -2, TOP_LAYER = 5;

// Tells a column that is still arriving (some chunk, no heights yet) from one that is absent, for
// gather_column_heights.
bool any_in_column(const ClientWorld& mirror, ColumnPos c) {
    for (std::int32_t y = BOTTOM_LAYER; y <= TOP_LAYER; ++y)
        if (mirror.chunks.contains({c.x, y, c.z})) return true;
    return false;
}

// The chunk and its 26 neighbours: chunk_sun_dark reads all 27, so one chunk's flip can change the
// answer for each of them.
void add_27(ChunkSet& set, ChunkPos c) {
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) set.insert({c.x + dx, c.y + dy, c.z + dz});
}

// A change in the viewer's chunk column or one of the eight around it can alter the viewer's level
// though the viewer stands still. The flag makes update_viewer search again; height is ignored, as
// light comes down the whole column.
void note_near_viewer(SkyLight& sky, ChunkPos p) {
    if (!sky.viewer) return;
    const std::int32_t vx = voxel_core::chunk_coord_of(sky.viewer->x), vz = voxel_core::chunk_coord_of(sky.viewer->z);
    if (std::max(std::abs(vx - p.x), std::abs(vz - p.z)) <= 1) sky.near_viewer = true;
}

// Uniform results shrink to a tag without words, which lets ChunkSlots skip needless full writes
// and lets the dark map test for SkyDark alone. A single differing bit keeps the words.
SkyData outcome_of(std::shared_ptr<const SkyWords> words) {
    const bool full = std::all_of(words->begin(), words->end(), [](std::uint32_t w) { return w == 0xFFFFFFFFu; });
    if (full) return SkyFull{};
    const bool dark = std::all_of(words->begin(), words->end(), [](std::uint32_t w) { return w == 0; });
    if (dark) return SkyDark{};
    return words;
}

// The edits the held pages took: each edited column's new top into its heights, and each
// relit chunk's words written over its slot, or its whole slot when a whole write or a job of
// it is under way (the job then finds its version raised and is dropped).
void take_sky_edits(SkyLight& sky, SkyWrites& writes, const LightEditing& edits) {
    for (const TakenEdit& t : edits.edits) {
        auto it = sky.columns.find({voxel_core::chunk_coord_of(t.pos.x), voxel_core::chunk_coord_of(t.pos.z)});
        if (it == sky.columns.end()) continue;
        // Copied, not edited in place: jobs under way share the old table and must go on reading
        // it unchanged.
        auto heights = std::make_shared<ColumnHeights>(*it->second);
        (*heights)[static_cast<std::size_t>(voxel_core::local_coord_of(t.pos.x) +
                                            voxel_core::CHUNK_SIZE * voxel_core::local_coord_of(t.pos.z))] =
            static_cast<std::int16_t>(t.new_top);
        it->second = std::move(heights);
    }
    for (const EditedPage& p : edits.pages) {
        const HeldLight* held = edits.light.held(p.pos);
        if (held == nullptr || p.sky.empty()) continue;
        // Raised before anything is written, so that the result of a job submitted earlier no
        // longer matches when run_sky_jobs collects it.
        sky.versions[p.pos] = ++sky.seq;
        SkyData d = outcome_of(sky_words_of(held->sky));
        std::optional<std::uint32_t> slot;
        // With a job in flight the slot stays empty and the whole outcome is queued below.
        // slot_for_words also refuses while a whole write waits, since that older write could
        // drain in a later frame and cover the new words.
        if (!sky.jobs.in_flight().contains(p.pos)) slot = sky.slots.slot_for_words(p.pos);
        if (!slot) {
            sky.apply_sky_result(p.pos, std::move(d));
            continue;
        }
        sky.note_sky_outcome(p.pos, d);
        SkyWordWrite w{*slot, {}, p.sky};
        w.words.reserve(p.runs.size());
        // A word packs eight four-bit levels, so run 43 falls in word 5. The entries stay parallel
        // to p.sky, which holds the new value of each word.
        for (const std::uint32_t run : p.runs) w.words.push_back(run / 8);
        writes.words.push_back(std::move(w));
    }
}

}  // namespace

// All or nothing: one missing layer gives nullopt, because a top found without it could be wrong.
// Layer -2 lands at index 0 and layer 5 at index 7. The pointers are borrowed from the mirror and
// last only while it holds the chunks.
std::optional<std::array<const voxel_core::Chunk*, 8>> column_chunks(const game::mirror::ClientWorld& mirror, ColumnPos c) {
    std::array<const voxel_core::Chunk*, 8> out{};
    for (std::int32_t y = BOTTOM_LAYER; y <= TOP_LAYER; ++y) {
        auto it = mirror.chunks.find({c.x, y, c.z});
        if (it == mirror.chunks.end()) return std::nullopt;
        out[static_cast<std::size_t>(y - BOTTOM_LAYER)] = it->second.get();
    }
    return out;
}

// For each of the column's x, z places, the y just above its highest solid block, or
// NO_SOLID_HEIGHT if there is none. Layers are searched from the top down and the first hit ends
// the search. A hit at local y 5 in layer 1, whose origin is 32, gives 32 + 5 + 1 = 38.
ColumnHeights column_heights(const std::array<const voxel_core::Chunk*, 8>& layers) {
    ColumnHeights h;
    h.fill(NO_SOLID_HEIGHT);
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_COLUMNS; ++i) {
        const std::uint32_t x = i % voxel_core::CHUNK_SIZE, z = i / voxel_core::CHUNK_SIZE;
        for (std::size_t l = layers.size(); l-- > 0;) {
            const voxel_core::Chunk* c = layers[l];
            if (c == nullptr || c->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
            const std::int32_t base = voxel_core::chunk_origin(static_cast<std::int32_t>(l) + BOTTOM_LAYER);
            std::int32_t top = -1;
            if (c->solid_kind() == voxel_core::SolidMaskKind::AllSolid) {
                top = voxel_core::CHUNK_SIZE - 1;
            } else {
                // One word per row along x, found at y * CHUNK_SIZE + z, with bit x set for a
                // solid block.
                const auto words = c->solid_words();
                for (std::int32_t y = voxel_core::CHUNK_SIZE - 1; y >= 0 && top < 0; --y)
                    if ((words[static_cast<std::size_t>(y) * voxel_core::CHUNK_SIZE + z] >> x) & 1u) top = y;
            }
            if (top >= 0) {
                h[i] = static_cast<std::int16_t>(base + top + 1);
                break;
            }
        }
    }
    return h;
}

// Takes the slot over even from another chunk that still holds it; that chunk's later release then
// fails the position check and does no harm to the new owner. The record is set first because
// queue_slot_write ignores a chunk that does not own its slot.
void ChunkSlots::claim(ChunkPos c) {
    const auto s = chunk_slot(c);
    if (!s) return;
    records_[*s] = {true, c};
    queue_slot_write(c, SkyFull{});
}

void ChunkSlots::release(ChunkPos c) {
    const auto s = chunk_slot(c);
    if (!s || !records_[*s].used || records_[*s].pos != c) return;
    // Must come before the record is cleared, or the reset to full would be refused as coming from
    // a chunk without a slot.
    queue_slot_write(c, SkyFull{});
    records_[*s].used = false;
}

// Keeps at most one waiting write per slot: a newer outcome replaces the waiting data but keeps
// its place in the queue. Calls for a chunk that does not own its slot are ignored, which also
// discards late results for unloaded chunks.
void ChunkSlots::queue_slot_write(ChunkPos c, SkyData data) {
    const auto s = chunk_slot(c);
    if (!s || !records_[*s].used || records_[*s].pos != c) return;
    const bool full = std::holds_alternative<SkyFull>(data);
    // nondefault_ counts waiting writes as already done. A full write is skipped only when the
    // slot is, or is about to be, full; after a waiting dark write it still goes in and replaces
    // it.
    if (full && !nondefault_[*s]) return;
    nondefault_[*s] = !full;
    auto [it, fresh] = writes_.try_emplace(*s, data);
    if (!fresh) {
        it->second = std::move(data);
    } else {
        order_.push_back(*s);
    }
}

bool ChunkSlots::write_waits(ChunkPos c) const {
    const auto s = chunk_slot(c);
    return s && writes_.contains(*s);
}

// Hands out the slot for writing single words, or nullopt when the chunk does not own it or a
// whole write still waits. The slot is marked as differing from full, so that a later reset is not
// skipped.
std::optional<std::uint32_t> ChunkSlots::slot_for_words(ChunkPos c) {
    const auto s = chunk_slot(c);
    if (!s || !records_[*s].used || records_[*s].pos != c || writes_.contains(*s)) return std::nullopt;
    nondefault_[*s] = true;
    return *s;
}

// Oldest first, up to SKY_WRITES_PER_FRAME; the rest wait for the next frame. order_ and writes_
// hold the same slots, one entry each, so the lookup always finds its write.
void ChunkSlots::drain(std::vector<std::pair<std::uint64_t, SkyData>>& out) {
    for (std::size_t n = 0; n < SKY_WRITES_PER_FRAME && !order_.empty(); ++n) {
        const std::uint64_t s = order_.front();
        order_.pop_front();
        auto it = writes_.find(s);
        out.emplace_back(s, std::move(it->second));
        writes_.erase(it);
    }
}

// Works only on its own arguments. The job is taken by value, so its shared pointers keep the
// chunk, heights and neighbours alive while the raw pointers below borrow from them. The version
// goes back untouched for the check at collection.
SkyResult sky_job(ChunkPos pos, SkyJob job, SkyScratch& scratch) {
    voxel_core::light::TopTables9 tops{};
    for (std::size_t i = 0; i < 9; ++i) tops[i] = job.heights[i].get();
    voxel_core::light::ChunkNeighbours26 nb{};
    for (std::size_t i = 0; i < 26; ++i) nb[i] = job.neighbours[i].get();
    std::array<std::uint8_t, SKY_SLOT_BYTES> levels{};
    voxel_core::light::sky_light_columns(pos.y, *job.chunk, nb, tops, scratch.flood, levels);
    return {job.version, sky_words_of(levels)};
}

// Packs the lowest byte first by shifts, whatever the host's byte order: bytes 01 02 03 04 become
// 0x04030201.
std::shared_ptr<SkyWords> sky_words_of(std::span<const std::uint8_t, SKY_SLOT_BYTES> levels) {
    auto words = std::make_shared<SkyWords>();
    for (std::size_t i = 0; i < SKY_WORDS; ++i)
        (*words)[i] = std::uint32_t{levels[4 * i]} | std::uint32_t{levels[4 * i + 1]} << 8 |
                      std::uint32_t{levels[4 * i + 2]} << 16 | std::uint32_t{levels[4 * i + 3]} << 24;
    return words;
}

// The 3 by 3 heights around a column, x running fastest: k = 4 is the column itself and k = 5 its
// neighbour at x + 1. A column with chunks but no heights gives nullopt, so the caller waits for
// it; one with no chunks at all gets the shared no_column table.
std::optional<std::array<SharedHeights, 9>> SkyLight::gather_column_heights(const ClientWorld& mirror, ColumnPos c) const {
    std::array<SharedHeights, 9> out;
    for (int k = 0; k < 9; ++k) {
        const ColumnPos p{c.x - 1 + k % 3, c.z - 1 + k / 3};
        if (auto it = columns.find(p); it != columns.end()) {
            out[static_cast<std::size_t>(k)] = it->second;
        } else if (any_in_column(mirror, p)) {
            return std::nullopt;
        } else {
            out[static_cast<std::size_t>(k)] = no_column;
        }
    }
    return out;
}

// One bit for each of the chunk's 64 cells of 8 blocks a side, set when any level in the cell is
// above zero. Four words make a row along x, 32 words are 8 rows in z and 1024 words are 8 layers
// in y. Word 1061 gives 1 + 4 * 1 + 16 * 1, so bit 21.
std::uint64_t sky_lit_mask(const SkyData& d) {
    if (std::holds_alternative<SkyFull>(d)) return ~std::uint64_t{0};
    if (std::holds_alternative<SkyDark>(d)) return 0;
    std::uint64_t mask = 0;
    const SkyWords& w = *std::get<std::shared_ptr<const SkyWords>>(d);
    for (std::size_t i = 0; i < SKY_WORDS; ++i)
        if (w[i] != 0) mask |= std::uint64_t{1} << ((i % 4) + 4 * ((i / 32) % 4) + 16 * ((i / 1024) % 4));
    return mask;
}

void SkyLight::apply_sky_result(ChunkPos c, SkyData d) {
    // Noted first, since the next line moves the data away.
    note_sky_outcome(c, d);
    slots.queue_slot_write(c, std::move(d));
}

// Updates only entries that exist, so a late result for an unloaded chunk cannot bring its entries
// back. Neighbours are queued for marking only when the dark state flips.
void SkyLight::note_sky_outcome(ChunkPos c, const SkyData& d) {
    if (auto it = lit_masks.find(c); it != lit_masks.end()) it->second = sky_lit_mask(d);
    if (auto it = dark.find(c); it != dark.end()) {
        const bool now = std::holds_alternative<SkyDark>(d);
        if (it->second != now) {
            it->second = now;
            add_27(dark_changed, c);
        }
    }
}

// Decides from heights alone whether a flood is needed. All nine tables must be non-null, as
// gather_column_heights gives them.
SkyClass classify_sky_chunk(std::int32_t y, const std::array<SharedHeights, 9>& heights) {
    const ColumnHeights& own = *heights[4];
    // The chunk's lowest block is at or above every top in its own column, so open sky reaches all
    // of it and neighbours cannot matter.
    if (voxel_core::chunk_origin(y) >= *std::max_element(own.begin(), own.end())) return SkyClass::Full;
    std::int32_t least = NO_COLUMN_HEIGHT;
    for (const SharedHeights& h : heights) least = std::min<std::int32_t>(least, *std::min_element(h->begin(), h->end()));
    // The chunk's highest block is origin + 31 and light travels at most 15 further, hence 46. In
    // layer -1, with origin -32, the sum is 14: a lowest top of 15 makes the chunk dark, while 14
    // still needs a job.
    if (voxel_core::chunk_origin(y) + 46 < least) return SkyClass::Dark;
    return SkyClass::Job;
}

// The buffer holds levels inverted, so full light is all zero bytes and darkness all 0xFF.
// sky_word_bytes must invert in the same way.
std::vector<std::uint8_t> sky_slot_bytes(const SkyData& d) {
    if (std::holds_alternative<SkyFull>(d)) return std::vector<std::uint8_t>(SKY_SLOT_BYTES, 0x00);
    if (std::holds_alternative<SkyDark>(d)) return std::vector<std::uint8_t>(SKY_SLOT_BYTES, 0xFF);
    const SkyWords& w = *std::get<std::shared_ptr<const SkyWords>>(d);
    std::vector<std::uint8_t> out(SKY_SLOT_BYTES);
    for (std::size_t i = 0; i < SKY_WORDS; ++i)
        for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(~w[i] >> (8 * b));
    return out;
}

// Sorts the words by index and joins neighbours into one write each. Words 7, 3, 4 become two
// writes: 8 bytes at the slot's start + 12 and 4 bytes at + 28. Sorting an index list leaves words
// and levels paired.
std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> sky_word_bytes(const SkyWordWrite& w) {
    std::vector<std::size_t> order(w.words.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return w.words[a] < w.words[b]; });
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> out;
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && w.words[order[j]] == w.words[order[j - 1]] + 1) ++j;
        std::vector<std::uint8_t> bytes(4 * (j - i));
        for (std::size_t k = i; k < j; ++k)
            for (std::size_t b = 0; b < 4; ++b) bytes[4 * (k - i) + b] = static_cast<std::uint8_t>(~w.levels[order[k]] >> (8 * b));
        out.emplace_back(std::size_t{w.slot} * SKY_SLOT_BYTES + std::size_t{w.words[order[i]]} * 4, std::move(bytes));
        i = j;
    }
    return out;
}

// The order of steps matters: events settle slots and pending chunks, columns get fresh heights,
// edits raise versions, old results are checked against those versions, new jobs see the new
// heights, and the queue drains last so this frame's outcomes can still leave with it.
void run_sky_jobs(SkyLight& sky, SkyWrites& writes, const ClientWorld& mirror, std::span<const ChunkEvent> events,
                  const LightEditing* edits) {
    writes.writes.clear();
    writes.words.clear();
    for (const ChunkEvent& ev : events) {
        const ChunkPos p = ev.pos;
        if (edits != nullptr && edits->taken.contains(p) && ev.kind == ChunkEventKind::Changed) {
            // Relit in place below: its column's top and the words the edit wrote.
            note_near_viewer(sky, p);
            continue;
        }
        if (ev.kind == ChunkEventKind::Unloaded) {
            // One missing layer makes the column incomplete, so its heights go with the first
            // chunk unloaded.
            sky.columns.erase({p.x, p.z});
            sky.slots.release(p);
            sky.lit_masks.erase(p);
            sky.versions.erase(p);
            if (auto it = sky.dark.find(p); it != sky.dark.end()) {
                if (it->second) add_27(sky.dark_changed, p);
                sky.dark.erase(it);
            }
            note_near_viewer(sky, p);
        } else if (ev.kind == ChunkEventKind::Loaded || ev.kind == ChunkEventKind::Changed) {
            note_near_viewer(sky, p);
            // The event may be out of date: the chunk can have gone again within the same batch.
            if (!mirror.chunks.contains(p)) continue;
            if (ev.kind == ChunkEventKind::Loaded) {
                sky.slots.claim(p);
                // Until a result arrives the chunk counts as lit and not dark, so neither the
                // viewer's burial nor a sun-dark mark rests on a guess.
                sky.lit_masks[p] = ~std::uint64_t{0};
                auto [it, fresh] = sky.dark.try_emplace(p, false);
                if (!fresh && it->second) add_27(sky.dark_changed, p);
                it->second = false;
            }
            sky.pending.push_back(p);
        }
    }
    // Ordering by x and z first brings each column's chunks together, so its heights are computed
    // once below; it also puts duplicates side by side for unique.
    std::sort(sky.pending.begin(), sky.pending.end(), [](const ChunkPos& a, const ChunkPos& b) {
        return std::tie(a.x, a.z, a.y) < std::tie(b.x, b.z, b.y);
    });
    sky.pending.erase(std::unique(sky.pending.begin(), sky.pending.end()), sky.pending.end());
    const auto enqueue_loaded = [&](ChunkPos c) {
        if (mirror.chunks.contains(c)) sky.jobs.enqueue(c);
    };
    for (std::size_t i = 0; i < sky.pending.size();) {
        const ColumnPos col{sky.pending[i].x, sky.pending[i].z};
        std::size_t end = i;
        while (end < sky.pending.size() && sky.pending[end].x == col.x && sky.pending[end].z == col.z) ++end;
        const auto chunks = column_chunks(mirror, col);
        // An incomplete column is passed over and its pending entries are cleared. The load of its
        // last missing chunk brings it back here.
        if (chunks) {
            auto fresh = std::make_shared<const ColumnHeights>(column_heights(*chunks));
            auto old_it = sky.columns.find(col);
            SharedHeights old = old_it != sky.columns.end() ? old_it->second : nullptr;
            sky.columns[col] = fresh;
            // First heights for this column: it and its eight neighbours were waiting on it or lit
            // without it, so all their loaded chunks are queued.
            if (!old) {
                for (std::int32_t y = BOTTOM_LAYER; y <= TOP_LAYER; ++y)
                    for (std::int32_t z = col.z - 1; z <= col.z + 1; ++z)
                        for (std::int32_t x = col.x - 1; x <= col.x + 1; ++x) enqueue_loaded({x, y, z});
            } else {
                const auto range = changed_layer_range(*old, *fresh);
                // With no height changed, the range 1 to 0 is empty; the loop then still covers y
                // - 1 to y + 1 and the test inside rejects the rest.
                const std::int32_t r0 = range ? range->first : 1, r1 = range ? range->second : 0;
                for (std::size_t j = i; j < end; ++j) {
                    const std::int32_t y = sky.pending[j].y;
                    for (std::int32_t dz = -1; dz <= 1; ++dz)
                        for (std::int32_t dx = -1; dx <= 1; ++dx)
                            for (std::int32_t yy = std::min(y - 1, r0); yy <= std::max(y + 1, r1); ++yy) {
                                // Near covers changes that leave the tops alone, such as digging
                                // in a cave; the range covers light let in or cut off by a moved
                                // top. For y = -1 and range 2 to 3 the loop runs from -2 to 3 and
                                // skips layer 1.
                                const bool near = yy >= y - 1 && yy <= y + 1, in_range = range && yy >= r0 && yy <= r1;
                                if (near || in_range) enqueue_loaded({col.x + dx, yy, col.z + dz});
                            }
                }
            }
        }
        i = end;
    }
    sky.pending.clear();
    if (edits != nullptr) take_sky_edits(sky, writes, *edits);

    sky.jobs.collect([&](ChunkPos c, SkyResult r) {
        // Dropped only when the chunk has a version and it differs from the one the job was given.
        if (auto it = sky.versions.find(c); it != sky.versions.end() && it->second != r.version) return;
        sky.apply_sky_result(c, outcome_of(std::move(r.words)));
    });
    sky.jobs.dispatch([&](ChunkPos c, bool in_flight) -> JobDecision<SkyJob> {
        auto chunk = mirror.chunks.find(c);
        if (chunk == mirror.chunks.end()) return JobDecision<SkyJob>::drop();
        const auto heights = sky.gather_column_heights(mirror, {c.x, c.z});
        // Waiting while a job is in flight also holds back the instant outcomes below, so an older
        // job's result cannot land on top of them.
        if (!heights || in_flight) return JobDecision<SkyJob>::defer();
        switch (classify_sky_chunk(c.y, *heights)) {
            case SkyClass::Full: sky.apply_sky_result(c, SkyFull{}); return JobDecision<SkyJob>::settle();
            case SkyClass::Dark: sky.apply_sky_result(c, SkyDark{}); return JobDecision<SkyJob>::settle();
            case SkyClass::Job: break;
        }
        const auto version = sky.versions.find(c);
        return JobDecision<SkyJob>::submit(
            {chunk->second, *heights, shared_neighbours(mirror, c), version == sky.versions.end() ? 0 : version->second});
    });
    // Whatever exceeds the frame's limit stays queued in the slots.
    sky.slots.drain(writes.writes);
}

void run_ao_jobs(engine::World& world) {
    std::vector<ChunkEvent> events;
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) events.push_back(ev);
    run_sky_jobs(world.resource_mut<SkyLight>(), world.resource_mut<SkyWrites>(), world.resource<ClientWorld>(), events,
                 world.get_resource<LightEditing>());
}

// The chunk layers whose light may differ after the tops moved, or nullopt when none did. A top
// raised from 40 to 70 gives 25 to 85, so layers 0 to 2. The range may pass the loaded layers; the
// caller skips chunks the mirror lacks.
std::optional<std::pair<std::int32_t, std::int32_t>> changed_layer_range(const ColumnHeights& old, const ColumnHeights& fresh) {
    std::optional<std::int32_t> lo, hi;
    for (std::size_t k = 0; k < old.size(); ++k) {
        if (old[k] == fresh[k]) continue;
        const std::int32_t a = std::min(old[k], fresh[k]), b = std::max(old[k], fresh[k]);
        lo = std::min(lo.value_or(a), a);
        hi = std::max(hi.value_or(b), b);
    }
    if (!lo) return std::nullopt;
    // Sky light travels at most 15 blocks from where it enters.
    return std::pair{voxel_core::chunk_coord_of(*lo - 15), voxel_core::chunk_coord_of(*hi + 15)};
}

// The sky level at one block, by a local search rather than from stored results. It answers 15
// while any of the nine columns is absent or incomplete, so a half-loaded world looks bright
// instead of black.
std::uint8_t viewer_sky_level(SkyLight& sky, const ClientWorld& mirror, voxel_core::BlockPos b) {
    const auto heights = sky.gather_column_heights(mirror, {voxel_core::chunk_coord_of(b.x), voxel_core::chunk_coord_of(b.z)});
    if (!heights) return 15;
    voxel_core::light::TopTables9 tops{};
    for (std::size_t i = 0; i < 9; ++i) tops[i] = (*heights)[i].get();
    const bool complete = std::none_of(heights->begin(), heights->end(), [&](const SharedHeights& h) { return h == sky.no_column; });
    if (!complete) return 15;
    // An eye at or above its column's top is under open sky, which needs no search.
    const std::size_t own = static_cast<std::size_t>(voxel_core::local_coord_of(b.z) * voxel_core::CHUNK_SIZE + voxel_core::local_coord_of(b.x));
    if (b.y >= (*tops[4])[own]) return 15;
    // The search steps mostly within one chunk: its pointer is kept between steps.
    std::optional<ChunkPos> at;
    const voxel_core::Chunk* chunk = nullptr;
    const auto blocked = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        // Above the top layer is open air, as the mirror's light lookup answers: a block on the
        // top row sees the sky over it, though no chunk is loaded there.
        if (y > voxel_core::MAX_BLOCK_Y) return false;
        const voxel_core::BlockPos p{x, y, z};
        // The empty optional forces a lookup on the first step. A missing chunk is remembered as
        // null and blocks light.
        if (const ChunkPos c = voxel_core::chunk_pos_of(p); at != c) {
            at = c;
            const auto it = mirror.chunks.find(c);
            chunk = it == mirror.chunks.end() ? nullptr : it->second.get();
        }
        return chunk == nullptr || voxel_core::block_is_solid(chunk->block_at(voxel_core::local_pos_of(p)));
    };
    return voxel_core::light::sky_light_at(*sky.probe, blocked, &tops, b.x, b.y, b.z);
}

// A steep curve: level 14 gives about 0.50, level 12 about 0.11 and level 0 gives 0.
float sky_factor(std::uint8_t level) {
    if (level >= 15) return 1.0f;
    return std::pow(static_cast<float>(level) / 15.0f, 10.0f);
}

// True only when the chunk and all 26 neighbours are known to be dark. Layers below the bottom
// count as dark; a neighbour without an entry counts as lit.
bool chunk_sun_dark(const SkyLight& sky, ChunkPos c) {
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const ChunkPos n{c.x + dx, c.y + dy, c.z + dz};
                if (n.y < BOTTOM_LAYER) continue;
                auto it = sky.dark.find(n);
                if (it == sky.dark.end() || !it->second) return false;
            }
    return true;
}

// The level is searched again only when the camera enters another block or a chunk nearby changed.
// Burial is worked out on each call, since job results change lit_masks without raising
// near_viewer.
void update_viewer(SkyLight& sky, const ClientWorld& mirror, glm::vec3 camera) {
    const voxel_core::BlockPos b = camera_block(camera);
    if (!sky.viewer || *sky.viewer != b || sky.near_viewer) {
        sky.viewer = b;
        sky.near_viewer = false;
        sky.viewer_level = viewer_sky_level(sky, mirror, b);
        sky.viewer_sky = sky_factor(sky.viewer_level);
    }
    sky.viewer_buried = false;
    if (sky.viewer_level != 0) return;
    // Floor division keeps negative places right: x = -5 is in cell -1, which is sub-cell 3 of
    // chunk -1, where plain division would give cell 0.
    const glm::ivec3 cell(base::floor_div(b.x, 8), base::floor_div(b.y, 8), base::floor_div(b.z, 8));
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const glm::ivec3 c = cell + glm::ivec3(dx, dy, dz);
                const ChunkPos chunk{base::floor_div(c.x, 4), base::floor_div(c.y, 4), base::floor_div(c.z, 4)};
                if (chunk.y < BOTTOM_LAYER) continue;
                const glm::ivec3 sub(base::floor_mod(c.x, 4), base::floor_mod(c.y, 4), base::floor_mod(c.z, 4));
                auto it = sky.lit_masks.find(chunk);
                // One lit cell, or a chunk with no mask, is enough to leave the viewer unburied.
                if (it == sky.lit_masks.end() || ((it->second >> (sub.x + 4 * sub.z + 16 * sub.y)) & 1u) != 0) return;
            }
    sky.viewer_buried = true;
}

void mark_sun_dark_chunks(engine::World& world) {
    SkyLight& sky = world.resource_mut<SkyLight>();
    // A mesh that lands after its chunk's darkness was settled is looked at as it lands: a column
    // that arrives whole is classified within a frame or two, long before its chunks are meshed.
    world.query<const render::ChunkMesh>().added<render::ChunkMesh>().each(
        [&](const render::ChunkMesh& m) { sky.dark_changed.insert(m.pos); });
    if (sky.dark_changed.empty()) return;
    ChunkSet taken = std::exchange(sky.dark_changed, {});
    const auto* meshing = world.get_resource<render::ChunkMeshing>();
    engine::Commands commands = world.commands();
    for (const ChunkPos& c : taken) {
        if (meshing == nullptr) break;
        auto it = meshing->mesh_entities.find(c);
        // A chunk without a mesh can be skipped for good here: the query above adds it again once
        // its mesh arrives.
        if (it == meshing->mesh_entities.end() || !world.is_alive(it->second)) continue;
        const bool dark = chunk_sun_dark(sky, c);
        const bool marked = world.get<render::SunDark>(it->second) != nullptr;
        if (dark && !marked) commands.entity(it->second).insert(render::SunDark{});
        if (!dark && marked) commands.entity(it->second).remove<render::SunDark>();
    }
    taken.clear();
    // Hands the emptied set back for reuse. This overwrites dark_changed, so nothing in the loop
    // above may add to it.
    sky.dark_changed = std::move(taken);
}

void update_viewer_sky(engine::World& world) {
    std::optional<glm::vec3> camera;
    std::size_t cameras = 0;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& t) {
        camera = t.translation;
        ++cameras;
    });
    // With no viewer, or more than one, the last level and the material values stay as they are.
    if (cameras != 1) return;
    SkyLight& sky = world.resource_mut<SkyLight>();
    update_viewer(sky, world.resource<ClientWorld>(), *camera);
    const auto* block = world.get_resource<render::ChunkMaterial>();
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (block == nullptr || store == nullptr || store->assets == nullptr) return;
    // Byte offset of the fourth float counted from GROUND_ALBEDO; the size check below keeps its 4
    // bytes inside the uniforms.
    constexpr std::size_t W = render::chunk_block::GROUND_ALBEDO + 12;
    const auto write = [&](renderer::MaterialId id) {
        const renderer::Material* m = store->assets->material(id);
        if (m == nullptr || m->uniforms.size() < W + 4) return;
        float have = 0.0f;
        std::memcpy(&have, m->uniforms.data() + W, 4);
        // The material is opened for editing only when the value differs.
        if (have == sky.viewer_sky) return;
        std::memcpy(store->assets->edit_material(id)->uniforms.data() + W, &sky.viewer_sky, 4);
    };
    write(block->handle);
    if (const auto* water = world.get_resource<render::WaterMaterial>()) write(water->handle);
}

// The render side runs on the main thread: the writes wait here until the buffer exists, each
// frame's in order (the words written in place go over the whole slots before them).
struct SkySlots {
    std::vector<SkyWrites> frames;
};

void upload_sky_slots(engine::World& world) {
    SkySlots& slots = world.resource_mut<SkySlots>();
    // Copied each frame, even with no buffer yet, because run_sky_jobs clears SkyWrites at its
    // next run.
    if (const SkyWrites& w = world.resource<SkyWrites>(); !w.writes.empty() || !w.words.empty()) slots.frames.push_back(w);
    const auto* buffer = world.get_resource<render::SkyLevelsBuffer>();
    const auto* store = world.get_resource<render::MeshAssets>();
    if (slots.frames.empty() || buffer == nullptr || store == nullptr || store->assets == nullptr) return;
    for (SkyWrites& frame : std::exchange(slots.frames, {})) {
        // Slots are below 8192 and words below 4096: every write is inside the buffer.
        for (auto& [slot, data] : frame.writes)
            if (!store->assets->write_storage(buffer->handle, slot * SKY_SLOT_BYTES, sky_slot_bytes(data))) std::abort();
        for (const SkyWordWrite& w : frame.words)
            for (auto& [offset, bytes] : sky_word_bytes(w))
                if (!store->assets->write_storage(buffer->handle, offset, std::move(bytes))) std::abort();
    }
}

void SkyPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    // Resources already present are kept; SkyLevelAt below is always set.
    if (!w.has_resource<SkyLight>()) w.insert_resource(SkyLight(async_compute_pool(w)));
    if (!w.has_resource<SkyWrites>()) w.insert_resource(SkyWrites{});
    if (!w.has_resource<SkySlots>()) w.insert_resource(SkySlots{});
    // The inspect card and the camera's view rays read sky levels through the same local flood.
    w.insert_resource(visuals::SkyLevelAt{[](engine::World& world, voxel_core::BlockPos b) -> std::uint8_t {
        auto* sky = world.get_resource_mut<SkyLight>();
        const auto* mirror = world.get_resource<game::mirror::ClientWorld>();
        // Without the light or the mirror, the answer is open sky.
        return sky && mirror ? viewer_sky_level(*sky, *mirror, b) : std::uint8_t{15};
    }});
    using engine::system;
    // The chain lets marking and the viewer see this frame's outcomes, and uploads the writes
    // before the next run clears them.
    app.add_systems(engine::PostUpdate, engine::chain(system(std::string(frame_order::RUN_AO_JOBS), run_ao_jobs),
                                                      system("light::mark_sun_dark_chunks", mark_sun_dark_chunks),
                                                      // Where the camera stands this frame, so after it follows
                                                      // the player: read before, the first frame after the welcome
                                                      // metered the placeholder's eye inside the ground.
                                                      system(std::string(frame_order::UPDATE_VIEWER_SKY), update_viewer_sky)
                                                          .after_if_present(frame_order::FOLLOW_CAMERA),
                                                      system("light::upload_sky_slots", upload_sky_slots)));
}

}  // namespace client::light
