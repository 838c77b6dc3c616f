#include "client/light/edit_light.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "client/order/frame_order.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "voxel_core/blocks.hpp"

namespace client::light {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

constexpr std::int32_t LOW_LAYER = -2, HIGH_LAYER = 5;
// An update looks each chunk it may touch up once: 3 x 3 columns of its layers.
constexpr std::size_t VIEWS = 9 * (2 * voxel_core::light::UPDATE_LAYERS + 1);

bool near_column(ChunkPos c, ChunkPos centre, std::int32_t reach) {
    return std::abs(c.x - centre.x) <= reach && std::abs(c.z - centre.z) <= reach;
}

}  // namespace

std::optional<HoldJob> hold_job(const ClientWorld& mirror, ChunkPos c) {
    auto chunk = mirror.chunks.find(c);
    if (chunk == mirror.chunks.end()) return std::nullopt;
    HoldJob job;
    for (std::size_t k = 0; k < 9; ++k) {
        const std::int32_t x = c.x - 1 + static_cast<std::int32_t>(k % 3), z = c.z - 1 + static_cast<std::int32_t>(k / 3);
        std::size_t loaded = 0;
        for (std::int32_t y = LOW_LAYER; y <= HIGH_LAYER; ++y)
            if (auto it = mirror.chunks.find({x, y, z}); it != mirror.chunks.end()) {
                job.columns[k][static_cast<std::size_t>(y - LOW_LAYER)] = it->second;
                ++loaded;
            }
        // The sky of a partly loaded column cannot be worked out yet.
        if (loaded != 0 && loaded != 8) return std::nullopt;
    }
    job.chunk = chunk->second;
    job.neighbours = shared_neighbours(mirror, c);
    return job;
}

HoldResult run_hold_job(ChunkPos pos, HoldJob job, HoldScratch& scratch) {
    std::array<ColumnHeights, 9> tops;
    voxel_core::light::TopTables9 t{};
    for (std::size_t k = 0; k < 9; ++k) {
        if (job.columns[k][0]) {
            std::array<const voxel_core::Chunk*, 8> layers{};
            for (std::size_t l = 0; l < 8; ++l) layers[l] = job.columns[k][l].get();
            tops[k] = column_heights(layers);
        } else {
            tops[k].fill(NO_COLUMN_HEIGHT);
        }
        t[k] = &tops[k];
    }
    voxel_core::light::ChunkNeighbours26 nb{};
    for (std::size_t i = 0; i < 26; ++i) nb[i] = job.neighbours[i].get();
    auto light = std::make_unique<HeldLight>();
    if (!voxel_core::light::flood_chunk_block_light(*job.chunk, nb, scratch.block,
                                                    std::span<std::uint16_t, PAGE_CELLS>(light->block)))
        light->block.fill(0);
    voxel_core::light::sky_light_columns(pos.y, *job.chunk, nb, t, scratch.sky, light->sky);
    return {job.stamp, std::move(light)};
}

EditLight::EditLight()
    : update_(std::make_unique<voxel_core::light::LightUpdateScratch>()), flood_(std::make_unique<HoldScratch>()) {
    views_.reserve(VIEWS);
}

const HeldLight* EditLight::held(ChunkPos c) const {
    auto it = held_.find(c);
    return it == held_.end() ? nullptr : it->second.get();
}

bool EditLight::hold(const ClientWorld& mirror, ChunkPos c) {
    auto job = hold_job(mirror, c);
    if (!job) return false;
    held_[c] = run_hold_job(c, std::move(*job), *flood_).light;
    return true;
}

void EditLight::keep_near(const ClientWorld& mirror, ChunkPos centre) {
    std::erase_if(held_, [&](const auto& e) { return !near_column(e.first, centre, 1) || !mirror.chunks.contains(e.first); });
}

void EditLight::hold_near(const ClientWorld& mirror, ChunkPos centre) {
    keep_near(mirror, centre);
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t y = LOW_LAYER; y <= HIGH_LAYER; ++y) {
                const ChunkPos c{centre.x + dx, y, centre.z + dz};
                if (!held_.contains(c) && mirror.chunks.contains(c)) hold(mirror, c);
            }
}

std::optional<std::vector<EditedPage>> EditLight::apply(const ClientWorld& mirror, const BlockEdit& edit) {
    const ChunkPos at = voxel_core::chunk_pos_of(edit.pos);
    // Every loaded chunk the update may reach must be held: light crosses one chunk along x
    // and z, and the sky of the column changes over all its layers.
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t y = LOW_LAYER; y <= HIGH_LAYER; ++y) {
                const ChunkPos c{at.x + dx, y, at.z + dz};
                if (!held_.contains(c) && mirror.chunks.contains(c)) return std::nullopt;
            }
    if (!held_.contains(at)) return std::nullopt;
    // The views stay where they are for the whole update, which keeps their addresses.
    views_.clear();
    const voxel_core::light::ChunkLightLookup lookup = [&](ChunkPos c) -> const voxel_core::light::ChunkLight* {
        auto h = held_.find(c);
        if (h == held_.end()) return nullptr;
        auto chunk = mirror.chunks.find(c);
        if (chunk == mirror.chunks.end()) return nullptr;
        if (views_.size() == VIEWS) std::abort();  // a chunk looked up twice in one update
        views_.push_back({chunk->second.get(), h->second->block.data(), h->second->sky.data()});
        return &views_.back();
    };
    voxel_core::light::update_light_after_change(*update_, lookup, {edit.pos, edit.was, edit.old_top, edit.new_top});
    voxel_core::light::updated_runs(*update_, updated_);
    // Each run's page first, so that every page's lists are sized once.
    std::vector<EditedPage> out;
    std::vector<std::size_t> counts;
    run_pages_.resize(updated_.size());
    std::size_t page = 0;
    for (std::size_t k = 0; k < updated_.size(); ++k) {
        // The runs come in the order the update touched them: mostly long stretches of one chunk.
        const ChunkPos c = updated_[k].chunk;
        if (out.empty() || !(out[page].pos == c)) {
            page = 0;
            while (page < out.size() && !(out[page].pos == c)) ++page;
            if (page == out.size()) {
                out.push_back({c, {}, {}, {}});
                counts.push_back(0);
            }
        }
        run_pages_[k] = page;
        ++counts[page];
    }
    std::vector<const HeldLight*> lights(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].runs.reserve(counts[i]);
        out[i].block.reserve(8 * counts[i]);
        out[i].sky.reserve(counts[i]);
        lights[i] = held_.at(out[i].pos).get();
    }
    for (std::size_t k = 0; k < updated_.size(); ++k) {
        const auto& run = updated_[k];
        EditedPage& p = out[run_pages_[k]];
        const HeldLight* h = lights[run_pages_[k]];
        p.runs.push_back(run.cell);
        p.block.insert(p.block.end(), h->block.begin() + run.cell, h->block.begin() + run.cell + 8);
        std::uint32_t word = 0;
        std::memcpy(&word, h->sky.data() + run.cell / 2, 4);
        p.sky.push_back(word);
    }
    return out;
}

std::int32_t column_top(const ClientWorld& mirror, std::int32_t x, std::int32_t z, std::int32_t below) {
    for (std::int32_t cy = std::min(HIGH_LAYER, voxel_core::chunk_coord_of(below - 1)); cy >= LOW_LAYER; --cy) {
        auto it = mirror.chunks.find({voxel_core::chunk_coord_of(x), cy, voxel_core::chunk_coord_of(z)});
        if (it == mirror.chunks.end() || it->second->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
        const std::int32_t origin = voxel_core::chunk_origin(cy);
        for (std::int32_t ly = std::min(voxel_core::CHUNK_SIZE - 1, below - 1 - origin); ly >= 0; --ly) {
            const voxel_core::LocalPos l{static_cast<std::uint8_t>(voxel_core::local_coord_of(x)), static_cast<std::uint8_t>(ly),
                                         static_cast<std::uint8_t>(voxel_core::local_coord_of(z))};
            if (voxel_core::block_is_solid(it->second->block_at(l))) return origin + ly + 1;
        }
    }
    return NO_SOLID_HEIGHT;
}

namespace {

// Lets go of the held chunks of the 3 x 3 columns around c: a change there that was not followed
// cell by cell leaves their light to a whole flood.
void drop_around(LightEditing& e, ChunkPos c) {
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t y = LOW_LAYER; y <= HIGH_LAYER; ++y) e.light.drop({c.x + dx, y, c.z + dz});
}

// A held flood made before a change in one of the columns it read is out of date.
bool out_of_date(const LightEditing& e, ChunkPos c, std::uint64_t stamp) {
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            if (auto it = e.changed_at.find({c.x + dx, c.z + dz}); it != e.changed_at.end() && it->second > stamp) return true;
    return false;
}

// The column's top before an edit, from the top after it and the block it replaced.
std::int32_t top_before(const ClientWorld& mirror, voxel_core::BlockPos p, voxel_core::BlockId was, std::int32_t now) {
    if (voxel_core::block_is_solid(was)) return std::max(now, p.y + 1);
    if (now != p.y + 1) return now;
    return column_top(mirror, p.x, p.z, p.y);
}

bool single_cell(const ChunkEvent& ev) {
    return ev.cell && (ev.kind == ChunkEventKind::Changed || ev.kind == ChunkEventKind::SoftChanged);
}

}  // namespace

void run_light_edits(LightEditing& e, const ClientWorld& mirror, std::span<const ChunkEvent> events,
                     std::optional<ChunkPos> centre, bool take_edits) {
    e.taken.clear();
    e.pages.clear();
    e.edits.clear();
    // A flood finished holds the mirror as it was when the job was made, so it is taken before
    // this frame's changes (which follow below, as they do on every held page); one a later
    // frame's change reached is out of date.
    e.jobs.collect([&](ChunkPos c, HoldResult r) {
        if (!centre || !near_column(c, *centre, 1) || !mirror.chunks.contains(c) || out_of_date(e, c, r.stamp)) return;
        e.light.adopt(c, std::move(r.light));
    });
    for (const ChunkEvent& ev : events)
        if (ev.kind != ChunkEventKind::WaterChanged) e.changed_at[{ev.pos.x, ev.pos.z}] = ++e.stamp;

    std::vector<const ChunkEvent*> cells;
    for (const ChunkEvent& ev : events) {
        if (ev.kind == ChunkEventKind::WaterChanged) continue;
        if (single_cell(ev)) {
            cells.push_back(&ev);
        } else {
            drop_around(e, ev.pos);
        }
    }
    for (const ChunkEvent* ev : cells) {
        // Edits whose 3 x 3 columns overlap read each other's cells: neither's update alone is right.
        const bool alone = std::none_of(cells.begin(), cells.end(), [&](const ChunkEvent* o) {
            return o != ev && near_column(o->pos, ev->pos, 2);
        });
        std::optional<std::vector<EditedPage>> pages;
        std::int32_t top = 0;
        if (alone && take_edits) {
            const voxel_core::BlockPos p = *ev->cell;
            top = column_top(mirror, p.x, p.z);
            pages = e.light.apply(mirror, {p, ev->was, top_before(mirror, p, ev->was, top), top});
        }
        if (!pages) {
            ++e.edits_flooded;
            drop_around(e, ev->pos);
            continue;
        }
        ++e.edits_taken;
        e.taken.insert(ev->pos);
        e.edits.push_back({*ev->cell, top});
        // Sky light passes whatever is not solid: a change that keeps the cell's solidity leaves it.
        const auto now = mirror.block_at(*ev->cell);
        const bool sky_same = now && voxel_core::block_is_solid(*now) == voxel_core::block_is_solid(ev->was);
        for (EditedPage& p : *pages) {
            if (sky_same) p.sky.clear();
            e.pages.push_back(std::move(p));
        }
    }

    if (!centre) return;
    e.light.keep_near(mirror, *centre);
    for (std::int32_t dz = -1; dz <= 1; ++dz)
        for (std::int32_t dx = -1; dx <= 1; ++dx)
            for (std::int32_t y = LOW_LAYER; y <= HIGH_LAYER; ++y) {
                const ChunkPos c{centre->x + dx, y, centre->z + dz};
                if (!e.light.holds(c) && mirror.chunks.contains(c)) e.jobs.enqueue(c);
            }
    e.jobs.dispatch([&](ChunkPos c, bool in_flight) -> JobDecision<HoldJob> {
        if (!near_column(c, *centre, 1) || e.light.holds(c) || !mirror.chunks.contains(c)) return JobDecision<HoldJob>::drop();
        if (in_flight) return JobDecision<HoldJob>::defer();
        auto job = hold_job(mirror, c);
        if (!job) return JobDecision<HoldJob>::drop();
        job->stamp = e.stamp;
        return JobDecision<HoldJob>::submit(std::move(*job));
    });
    // Stamps older than every job running are read by none.
    if (e.jobs.in_flight().empty()) e.changed_at.clear();
}

void track_light_edits(engine::World& world) {
    std::vector<ChunkEvent> events;
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) events.push_back(ev);
    std::optional<ChunkPos> centre;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& t) {
        if (!centre) centre = voxel_core::chunk_pos_of(camera_block(t.translation));
    });
    const auto* switches = world.get_resource<visuals::FeatureSwitches>();
    const bool block_light = switches == nullptr || switches->is_on(visuals::Feature::BlockLight);
    run_light_edits(world.resource_mut<LightEditing>(), world.resource<ClientWorld>(), events, centre, block_light);
}

void EditLightPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    if (!w.has_resource<LightEditing>()) w.insert_resource(LightEditing(async_compute_pool(w)));
    // Before both readers of what it took; without either, the edits are left to the floods.
    app.add_systems(engine::PostUpdate, engine::system(TRACK_LIGHT_EDITS, track_light_edits)
                                            .run_if([](engine::World& world) {
                                                return world.has_resource<BlockLight>() && world.has_resource<SkyLight>();
                                            })
                                            .before_if_present(frame_order::BUILD_LIGHT_PAGES)
                                            .before_if_present(frame_order::RUN_AO_JOBS));
}

}  // namespace client::light
