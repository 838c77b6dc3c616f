#include "client/light/edit_light.hpp"

#include <algorithm>
#include <cstring>

#include "voxel_core/blocks.hpp"

namespace client::light {
namespace {

using game::mirror::ClientWorld;

constexpr std::int32_t LOW_LAYER = -2, HIGH_LAYER = 5;

// The nine columns' tops around c (x fastest, then z) as the sky flood reads them: a column the
// mirror holds none of has none, a partly loaded one makes the sky unknown.
std::optional<std::array<ColumnHeights, 9>> tops_around(const ClientWorld& mirror, ChunkPos c) {
    std::array<ColumnHeights, 9> out;
    for (int k = 0; k < 9; ++k) {
        const ColumnPos col{c.x - 1 + k % 3, c.z - 1 + k / 3};
        if (const auto chunks = column_chunks(mirror, col)) {
            out[static_cast<std::size_t>(k)] = column_heights(*chunks);
            continue;
        }
        for (std::int32_t y = LOW_LAYER; y <= HIGH_LAYER; ++y)
            if (mirror.chunks.contains({col.x, y, col.z})) return std::nullopt;
        out[static_cast<std::size_t>(k)].fill(NO_COLUMN_HEIGHT);
    }
    return out;
}

}  // namespace

EditLight::EditLight()
    : update_(std::make_unique<voxel_core::light::LightUpdateScratch>()),
      block_flood_(std::make_unique<voxel_core::light::LightFloodScratch>()),
      sky_flood_(std::make_unique<voxel_core::light::SkyFloodScratch>()) {}

const HeldLight* EditLight::held(ChunkPos c) const {
    auto it = held_.find(c);
    return it == held_.end() ? nullptr : it->second.get();
}

bool EditLight::hold(const ClientWorld& mirror, ChunkPos c) {
    auto chunk = mirror.chunks.find(c);
    if (chunk == mirror.chunks.end()) return false;
    const auto tops = tops_around(mirror, c);
    if (!tops) return false;
    auto light = std::make_unique<HeldLight>();
    voxel_core::light::ChunkNeighbours26 nb{};
    const auto shared = shared_neighbours(mirror, c);
    for (std::size_t i = 0; i < 26; ++i) nb[i] = shared[i].get();
    if (!voxel_core::light::flood_chunk_block_light(*chunk->second, nb, *block_flood_,
                                                    std::span<std::uint16_t, PAGE_CELLS>(light->block)))
        light->block.fill(0);
    voxel_core::light::TopTables9 t{};
    for (std::size_t i = 0; i < 9; ++i) t[i] = &(*tops)[i];
    voxel_core::light::sky_light_columns(c.y, *chunk->second, nb, t, *sky_flood_, light->sky);
    held_[c] = std::move(light);
    return true;
}

void EditLight::hold_near(const ClientWorld& mirror, ChunkPos centre) {
    std::erase_if(held_, [&](const auto& e) {
        return std::abs(e.first.x - centre.x) > 1 || std::abs(e.first.z - centre.z) > 1 || !mirror.chunks.contains(e.first);
    });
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
                if (mirror.chunks.contains(c) && !held_.contains(c)) return std::nullopt;
            }
    if (!held_.contains(at)) return std::nullopt;
    views_.clear();
    const voxel_core::light::ChunkLightLookup lookup = [&](ChunkPos c) -> const voxel_core::light::ChunkLight* {
        auto h = held_.find(c);
        auto chunk = mirror.chunks.find(c);
        if (h == held_.end() || chunk == mirror.chunks.end()) return nullptr;
        auto& v = views_[c];
        v = {chunk->second.get(), h->second->block.data(), h->second->sky.data()};
        return &v;
    };
    voxel_core::light::update_light_after_change(*update_, lookup, {edit.pos, edit.was, edit.old_top, edit.new_top});
    voxel_core::light::updated_runs(*update_, updated_);
    std::vector<EditedPage> out;
    std::size_t page = 0;
    const HeldLight* h = nullptr;
    for (const auto& run : updated_) {
        // The runs come in the order the update touched them: mostly long stretches of one chunk.
        if (h == nullptr || !(out[page].pos == run.chunk)) {
            page = 0;
            while (page < out.size() && !(out[page].pos == run.chunk)) ++page;
            if (page == out.size()) out.push_back({run.chunk, {}, {}, {}});
            h = held_.at(run.chunk).get();
        }
        EditedPage& p = out[page];
        p.runs.push_back(run.cell);
        p.block.insert(p.block.end(), h->block.begin() + run.cell, h->block.begin() + run.cell + 8);
        std::uint32_t word = 0;
        std::memcpy(&word, h->sky.data() + run.cell / 2, 4);
        p.sky.push_back(word);
    }
    return out;
}

std::int32_t column_top(const ClientWorld& mirror, std::int32_t x, std::int32_t z) {
    for (std::int32_t cy = HIGH_LAYER; cy >= LOW_LAYER; --cy) {
        auto it = mirror.chunks.find({voxel_core::chunk_coord_of(x), cy, voxel_core::chunk_coord_of(z)});
        if (it == mirror.chunks.end() || it->second->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
        for (std::int32_t ly = voxel_core::CHUNK_SIZE - 1; ly >= 0; --ly) {
            const voxel_core::LocalPos l{static_cast<std::uint8_t>(voxel_core::local_coord_of(x)), static_cast<std::uint8_t>(ly),
                                         static_cast<std::uint8_t>(voxel_core::local_coord_of(z))};
            if (voxel_core::block_is_solid(it->second->block_at(l))) return voxel_core::chunk_origin(cy) + ly + 1;
        }
    }
    return NO_SOLID_HEIGHT;
}

}  // namespace client::light
