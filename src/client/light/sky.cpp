#include "client/light/sky.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "base/numeric.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"

namespace client::light {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

constexpr std::int32_t BOTTOM_LAYER = -2, TOP_LAYER = 5;

std::array<SharedChunk, 26> neighbour_chunks(const ClientWorld& mirror, ChunkPos pos) {
    std::array<SharedChunk, 26> out;
    std::size_t i = 0;
    for (int n = 0; n < 27; ++n) {
        if (n == 13) continue;
        const ChunkPos p{pos.x + n % 3 - 1, pos.y + (n / 3) % 3 - 1, pos.z + n / 9 - 1};
        if (auto it = mirror.chunks.find(p); it != mirror.chunks.end()) out[i] = it->second;
        ++i;
    }
    return out;
}

std::optional<std::array<const voxel_core::Chunk*, 8>> column_chunks(const ClientWorld& mirror, ColumnPos c) {
    std::array<const voxel_core::Chunk*, 8> out{};
    for (std::int32_t y = BOTTOM_LAYER; y <= TOP_LAYER; ++y) {
        auto it = mirror.chunks.find({c.x, y, c.z});
        if (it == mirror.chunks.end()) return std::nullopt;
        out[static_cast<std::size_t>(y - BOTTOM_LAYER)] = it->second.get();
    }
    return out;
}

bool any_in_column(const ClientWorld& mirror, ColumnPos c) {
    for (std::int32_t y = BOTTOM_LAYER; y <= TOP_LAYER; ++y)
        if (mirror.chunks.contains({c.x, y, c.z})) return true;
    return false;
}

void add_27(ChunkSet& set, ChunkPos c) {
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) set.insert({c.x + dx, c.y + dy, c.z + dz});
}

SkyData outcome_of(SkyResult words) {
    const bool full = std::all_of(words->begin(), words->end(), [](std::uint32_t w) { return w == 0xFFFFFFFFu; });
    if (full) return SkyFull{};
    const bool dark = std::all_of(words->begin(), words->end(), [](std::uint32_t w) { return w == 0; });
    if (dark) return SkyDark{};
    return words;
}

}  // namespace

ColumnHeights column_heights(const std::array<const voxel_core::Chunk*, 8>& layers) {
    ColumnHeights h;
    h.fill(NO_SOLID_HEIGHT);
    for (std::size_t i = 0; i < 1024; ++i) {
        const std::uint32_t x = i & 31, z = i >> 5;
        for (std::size_t l = layers.size(); l-- > 0;) {
            const voxel_core::Chunk* c = layers[l];
            if (c == nullptr || c->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
            const std::int32_t base = (static_cast<std::int32_t>(l) + BOTTOM_LAYER) * 32;
            std::int32_t top = -1;
            if (c->solid_kind() == voxel_core::SolidMaskKind::AllSolid) {
                top = 31;
            } else {
                const auto words = c->solid_words();
                for (std::int32_t y = 31; y >= 0 && top < 0; --y)
                    if ((words[static_cast<std::size_t>(y) * 32 + z] >> x) & 1u) top = y;
            }
            if (top >= 0) {
                h[i] = static_cast<std::int16_t>(base + top + 1);
                break;
            }
        }
    }
    return h;
}

void ChunkSlots::claim(ChunkPos c) {
    const auto s = chunk_slot(c);
    if (!s) return;
    records_[*s] = {true, c};
    queue_slot_write(c, SkyFull{});
}

void ChunkSlots::release(ChunkPos c) {
    const auto s = chunk_slot(c);
    if (!s || !records_[*s].used || records_[*s].pos != c) return;
    queue_slot_write(c, SkyFull{});
    records_[*s].used = false;
}

void ChunkSlots::queue_slot_write(ChunkPos c, SkyData data) {
    const auto s = chunk_slot(c);
    if (!s || !records_[*s].used || records_[*s].pos != c) return;
    const bool full = std::holds_alternative<SkyFull>(data);
    if (full && !nondefault_[*s]) return;
    nondefault_[*s] = !full;
    auto [it, fresh] = writes_.try_emplace(*s, data);
    if (!fresh) {
        it->second = std::move(data);
    } else {
        order_.push_back(*s);
    }
}

void ChunkSlots::drain(std::vector<std::pair<std::uint64_t, SkyData>>& out) {
    for (std::size_t n = 0; n < SKY_WRITES_PER_FRAME && !order_.empty(); ++n) {
        const std::uint64_t s = order_.front();
        order_.pop_front();
        auto it = writes_.find(s);
        out.emplace_back(s, std::move(it->second));
        writes_.erase(it);
    }
}

SkyResult sky_job(ChunkPos pos, SkyJob job, SkyScratch& scratch) {
    voxel_core::light::TopTables9 tops{};
    for (std::size_t i = 0; i < 9; ++i) tops[i] = job.heights[i].get();
    voxel_core::light::ChunkNeighbours26 nb{};
    for (std::size_t i = 0; i < 26; ++i) nb[i] = job.neighbours[i].get();
    std::array<std::uint8_t, SKY_SLOT_BYTES> levels{};
    voxel_core::light::sky_light_columns(pos.y, *job.chunk, nb, tops, scratch.flood, levels);
    auto words = std::make_shared<SkyWords>();
    for (std::size_t i = 0; i < SKY_WORDS; ++i)
        (*words)[i] = std::uint32_t{levels[4 * i]} | std::uint32_t{levels[4 * i + 1]} << 8 |
                      std::uint32_t{levels[4 * i + 2]} << 16 | std::uint32_t{levels[4 * i + 3]} << 24;
    return words;
}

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
    if (auto it = lit_masks.find(c); it != lit_masks.end()) it->second = sky_lit_mask(d);
    if (auto it = dark.find(c); it != dark.end()) {
        const bool now = std::holds_alternative<SkyDark>(d);
        if (it->second != now) {
            it->second = now;
            add_27(dark_changed, c);
        }
    }
    slots.queue_slot_write(c, std::move(d));
}

SkyClass classify_sky_chunk(std::int32_t y, const std::array<SharedHeights, 9>& heights) {
    const ColumnHeights& own = *heights[4];
    if (y * 32 >= *std::max_element(own.begin(), own.end())) return SkyClass::Full;
    std::int32_t least = NO_COLUMN_HEIGHT;
    for (const SharedHeights& h : heights) least = std::min<std::int32_t>(least, *std::min_element(h->begin(), h->end()));
    if (y * 32 + 46 < least) return SkyClass::Dark;
    return SkyClass::Job;
}

std::vector<std::uint8_t> sky_slot_bytes(const SkyData& d) {
    if (std::holds_alternative<SkyFull>(d)) return std::vector<std::uint8_t>(SKY_SLOT_BYTES, 0x00);
    if (std::holds_alternative<SkyDark>(d)) return std::vector<std::uint8_t>(SKY_SLOT_BYTES, 0xFF);
    const SkyWords& w = *std::get<std::shared_ptr<const SkyWords>>(d);
    std::vector<std::uint8_t> out(SKY_SLOT_BYTES);
    for (std::size_t i = 0; i < SKY_WORDS; ++i)
        for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(~w[i] >> (8 * b));
    return out;
}

void run_sky_jobs(SkyLight& sky, SkyWrites& writes, const ClientWorld& mirror, std::span<const ChunkEvent> events) {
    writes.writes.clear();
    for (const ChunkEvent& ev : events) {
        const ChunkPos p = ev.pos;
        if (ev.kind == ChunkEventKind::Unloaded) {
            sky.columns.erase({p.x, p.z});
            sky.slots.release(p);
            sky.lit_masks.erase(p);
            if (auto it = sky.dark.find(p); it != sky.dark.end()) {
                if (it->second) add_27(sky.dark_changed, p);
                sky.dark.erase(it);
            }
        } else if (ev.kind == ChunkEventKind::Loaded || ev.kind == ChunkEventKind::Changed) {
            if (!mirror.chunks.contains(p)) continue;
            if (ev.kind == ChunkEventKind::Loaded) {
                sky.slots.claim(p);
                sky.lit_masks[p] = ~std::uint64_t{0};
                auto [it, fresh] = sky.dark.try_emplace(p, false);
                if (!fresh && it->second) add_27(sky.dark_changed, p);
                it->second = false;
            }
            sky.pending.push_back(p);
        }
    }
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
        if (chunks) {
            auto fresh = std::make_shared<const ColumnHeights>(column_heights(*chunks));
            auto old_it = sky.columns.find(col);
            SharedHeights old = old_it != sky.columns.end() ? old_it->second : nullptr;
            sky.columns[col] = fresh;
            if (!old) {
                for (std::int32_t y = BOTTOM_LAYER; y <= TOP_LAYER; ++y)
                    for (std::int32_t z = col.z - 1; z <= col.z + 1; ++z)
                        for (std::int32_t x = col.x - 1; x <= col.x + 1; ++x) enqueue_loaded({x, y, z});
            } else {
                std::optional<std::int32_t> lo, hi;
                for (std::size_t k = 0; k < 1024; ++k) {
                    if ((*old)[k] == (*fresh)[k]) continue;
                    const std::int32_t a = std::min((*old)[k], (*fresh)[k]), b = std::max((*old)[k], (*fresh)[k]);
                    lo = std::min(lo.value_or(a), a);
                    hi = std::max(hi.value_or(b), b);
                }
                const std::int32_t r0 = lo ? base::floor_div(*lo - 15, 32) : 1, r1 = hi ? base::floor_div(*hi + 15, 32) : 0;
                for (std::size_t j = i; j < end; ++j) {
                    const std::int32_t y = sky.pending[j].y;
                    for (std::int32_t dz = -1; dz <= 1; ++dz)
                        for (std::int32_t dx = -1; dx <= 1; ++dx)
                            for (std::int32_t yy = std::min(y - 1, r0); yy <= std::max(y + 1, r1); ++yy) {
                                const bool near = yy >= y - 1 && yy <= y + 1, in_range = lo && yy >= r0 && yy <= r1;
                                if (near || in_range) enqueue_loaded({col.x + dx, yy, col.z + dz});
                            }
                }
            }
        }
        i = end;
    }
    sky.pending.clear();

    sky.jobs.collect([&](ChunkPos c, SkyResult words) { sky.apply_sky_result(c, outcome_of(std::move(words))); });
    sky.jobs.dispatch([&](ChunkPos c, bool in_flight) -> JobDecision<SkyJob> {
        auto chunk = mirror.chunks.find(c);
        if (chunk == mirror.chunks.end()) return JobDecision<SkyJob>::drop();
        const auto heights = sky.gather_column_heights(mirror, {c.x, c.z});
        if (!heights || in_flight) return JobDecision<SkyJob>::defer();
        switch (classify_sky_chunk(c.y, *heights)) {
            case SkyClass::Full: sky.apply_sky_result(c, SkyFull{}); return JobDecision<SkyJob>::settle();
            case SkyClass::Dark: sky.apply_sky_result(c, SkyDark{}); return JobDecision<SkyJob>::settle();
            case SkyClass::Job: break;
        }
        return JobDecision<SkyJob>::submit({chunk->second, *heights, neighbour_chunks(mirror, c)});
    });
    sky.slots.drain(writes.writes);
}

void run_ao_jobs(engine::World& world) {
    std::vector<ChunkEvent> events;
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) events.push_back(ev);
    run_sky_jobs(world.resource_mut<SkyLight>(), world.resource_mut<SkyWrites>(), world.resource<ClientWorld>(), events);
}

// The render side runs on the main thread: the writes wait here until the buffer exists.
struct SkySlots {
    std::vector<std::pair<std::uint64_t, SkyData>> writes;
};

void upload_sky_slots(engine::World& world) {
    SkySlots& slots = world.resource_mut<SkySlots>();
    for (auto& w : world.resource<SkyWrites>().writes) slots.writes.push_back(w);
    const auto* buffer = world.get_resource<render::SkyLevelsBuffer>();
    const auto* store = world.get_resource<render::MeshAssets>();
    if (slots.writes.empty() || buffer == nullptr || store == nullptr || store->assets == nullptr) return;
    for (auto& [slot, data] : std::exchange(slots.writes, {})) {
        // Slots are below 8192: every write is inside the buffer.
        if (!store->assets->write_storage(buffer->handle, slot * SKY_SLOT_BYTES, sky_slot_bytes(data))) std::abort();
    }
}

void SkyPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    if (!w.has_resource<SkyLight>()) {
        auto* pools = w.get_resource_mut<engine::TaskPools>();
        w.insert_resource(SkyLight(pools ? &pools->async_compute : nullptr));
    }
    if (!w.has_resource<SkyWrites>()) w.insert_resource(SkyWrites{});
    if (!w.has_resource<SkySlots>()) w.insert_resource(SkySlots{});
    using engine::system;
    app.add_systems(engine::PostUpdate, engine::chain(system("light::run_ao_jobs", run_ao_jobs),
                                                      system("light::upload_sky_slots", upload_sky_slots)));
}

}  // namespace client::light
