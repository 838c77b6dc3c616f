/*
 * Turns sky heights and mirrored water into texture bytes, one build at a time. The main thread
 * takes in a finished build, decides whether another is due and gathers its inputs; the task then
 * works on what it was given and never reaches into the world. Rebuild holds the state between
 * calls: what the last build was made from, and a byte buffer passed from the replaced image to
 * the next build.
 */
#include "client/weather/occlusion.hpp"

#include <algorithm>
#include <cmath>

#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "voxel_core/chunk.hpp"

namespace client::weather::occlusion {
namespace {

// Converting a floating-point value beyond the integer's range is undefined in C++, hence the
// clamp. NaN would pass through the clamp, so it is caught first.
std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The sky height of a block column of the map, NO_DATA where its table is missing.
std::int16_t sky_height(glm::ivec2 chunk, const std::array<SharedTops, 9>& tables, std::int32_t x, std::int32_t z) {
    // `chunk` is the corner of the 3 x 3 square with the lowest coordinates, not its centre:
    // offsets run from 0 to 2, and dx 2 with dz 1 picks table 5.
    const std::int32_t dx = voxel_core::chunk_coord_of(x) - chunk.x, dz = voxel_core::chunk_coord_of(z) - chunk.y;
    if (dx < 0 || dx > 2 || dz < 0 || dz > 2) return NO_DATA;
    const auto& t = tables[static_cast<std::size_t>(dz * 3 + dx)];
    if (!t) return NO_DATA;
    return (*t)[voxel_core::column_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(x)),
                                         static_cast<std::uint32_t>(voxel_core::local_coord_of(z)))];
}

std::array<SharedTops, 9> tables_at(const SkyTops& source, const engine::World& w, glm::ivec2 chunk) {
    std::array<SharedTops, 9> out;
    for (std::int32_t i = 0; i < 9; ++i) out[i] = source.table(w, chunk.x + i % 3, chunk.y + i / 3);
    return out;
}

}  // namespace

glm::ivec2 map_origin(float x, float z) {
    // The camera's block falls on column 32 of 64. x = 10.7 gives -22; x = -0.5 floors to -1 and
    // gives -33.
    const auto at = [](float v) { return saturate(static_cast<double>(std::floor(v)) - 32.0); };
    return {at(x), at(z)};
}

std::vector<std::int16_t> water_tops(const game::mirror::ClientWorld& mirror, glm::ivec2 origin, glm::ivec2 chunk,
                                     const std::array<SharedTops, 9>& tables) {
    constexpr std::int32_t WORLD_TOP = 192;  // first height above the world
    std::vector<std::int16_t> out(std::size_t{COLUMNS} * COLUMNS, NO_DATA);
    for (std::uint32_t k = 0; k < COLUMNS * COLUMNS; ++k) {
        const std::int32_t x = origin.x + static_cast<std::int32_t>(k % COLUMNS);
        const std::int32_t z = origin.y + static_cast<std::int32_t>(k / COLUMNS);
        const std::int16_t sky = sky_height(chunk, tables, x, z);
        // Water rests on the highest block that stops the sky, so it starts at the sky height.
        if (sky == NO_DATA || sky >= WORLD_TOP || mirror.fluid_level({x, sky, z}) == 0) continue;
        // With a sky height of 60 and water at 60, 61 and 62 this stops at 62, and 63 is stored.
        std::int32_t top = sky;
        while (top + 1 < WORLD_TOP && mirror.fluid_level({x, top + 1, z}) != 0) ++top;
        out[k] = static_cast<std::int16_t>(top + 1);
    }
    return out;
}

BuiltMap build_rain_occlusion_map(std::vector<std::uint8_t> buffer, glm::ivec2 origin, glm::ivec2 chunk,
                                  const std::array<SharedTops, 9>& tables, std::span<const std::int16_t> water) {
    buffer.resize(BYTES);
    const bool wet = water.size() == std::size_t{COLUMNS} * COLUMNS;
    for (std::uint32_t k = 0; k < SIDE * SIDE; ++k) {
        // Texel 131 is column 3 of row 1, so it takes block column 1 of row 0.
        const std::uint32_t c = (k % SIDE) / 2, r = (k / SIDE) / 2;
        const std::int32_t x = origin.x + static_cast<std::int32_t>(c);
        const std::int32_t z = origin.y + static_cast<std::int32_t>(r);
        std::int16_t v = sky_height(chunk, tables, x, z);
        // An unknown column stays unknown. A column without water holds NO_DATA, the lowest 16-bit
        // value, so the maximum keeps its sky height.
        if (wet && v != NO_DATA) v = std::max(v, water[r * COLUMNS + c]);
        const auto u = static_cast<std::uint16_t>(v);
        buffer[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
        buffer[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return {std::move(buffer), origin};
}

renderer::TextureData occlusion_texture_data() {
    renderer::TextureData data;
    // The 16-bit pattern of a signed height; the shader reads it back as signed.
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::R16UI, SIDE, SIDE, 1, 1};
    std::vector<std::uint8_t> bytes(BYTES);
    for (std::size_t k = 0; k < BYTES; k += 2) {
        bytes[k] = 0x00;
        bytes[k + 1] = 0x80;
    }
    data.uploads.push_back({0, 0, std::move(bytes)});
    return data;
}

void init_rain_occlusion(engine::World& w) {
    // Without an image store (a headless app) there is no map and no rain is drawn.
    const auto* stores = w.get_resource<render::MeshAssets>();
    if (!stores || !stores->assets) return;
    w.insert_resource(RainOcclusion{stores->assets->add_texture(occlusion_texture_data()), {0, 0}});
}

void rebuild_rain_occlusion(engine::World& w) {
    auto& rb = w.resource_mut<Rebuild>();
    // Read while a build runs too: that build took the water from before these changes.
    if (w.get_resource<engine::Messages<game::mirror::ChunkEvent>>()) {
        for (const auto& ev : w.read<game::mirror::ChunkEvent>()) {
            if (ev.kind != game::mirror::ChunkEventKind::WaterChanged) continue;
            const std::int32_t dx = ev.pos.x - rb.chunk.x, dz = ev.pos.z - rb.chunk.y;
            if (dx >= 0 && dx <= 2 && dz >= 0 && dz <= 2) rb.water_changed = true;
        }
    }
    // A running build ends the call here, so two never run side by side. A move or a replaced
    // table needs no note meanwhile: the comparisons below still find it later.
    if (rb.task.valid()) {
        auto done = rb.task.poll();
        if (!done) return;
        auto* map = w.get_resource_mut<RainOcclusion>();
        const auto* stores = w.get_resource<render::MeshAssets>();
        renderer::RenderAssets* assets = stores ? stores->assets : nullptr;
        if (map) {
            if (const auto* current = assets ? assets->texture(map->image) : nullptr) {
                renderer::TextureData data = current->value;
                if (!data.uploads.empty()) rb.spare.swap(data.uploads[0].bytes);
                data.uploads.assign(1, {0, 0, std::move(done->bytes)});
                if (!assets->set_texture(map->image, std::move(data))) rb.spare.clear();
            }
            // The origin moves only when its build is done; moved at the start, it would place the
            // old heights under the wrong blocks.
            map->origin = done->origin;
        }
    }
    const auto* source = w.get_resource<SkyTops>();
    const auto cam = visuals::game_camera(w);
    const auto* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    auto* pools = w.get_resource_mut<engine::TaskPools>();
    if (!source || !eye || !pools) return;
    const glm::vec2 at{eye->translation.x, eye->translation.z};
    glm::ivec2 origin = rb.origin;
    glm::vec2 last = rb.last.value_or(at);
    bool rebuild = false;
    if (!rb.last || glm::distance(at, *rb.last) > RECENTRE_BLOCKS) {
        origin = map_origin(at.x, at.y);
        last = at;
        // The first build must not hinge on the origin: a camera at (32.5, 32.5) gives (0, 0),
        // which is also the initial value.
        rebuild = !rb.last || origin != rb.origin;
    }
    if (!rebuild && !rb.water_changed) {
        // Tables are compared by address, not by content. rb.tops shares ownership of the old
        // ones, so a new table cannot turn up at an old address.
        const auto now = tables_at(*source, w, rb.chunk);
        for (std::size_t i = 0; i < 9 && !rebuild; ++i) rebuild = now[i] != rb.tops[i];
        if (!rebuild) {
            rb.last = last;
            return;
        }
    }
    rb.last = last;
    rb.origin = origin;
    rb.chunk = {voxel_core::chunk_coord_of(origin.x), voxel_core::chunk_coord_of(origin.y)};
    rb.tops = tables_at(*source, w, rb.chunk);
    // Cleared in the same call that reads the water below, so a change reported later asks for
    // another build.
    rb.water_changed = false;
    ++rb.builds;
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    std::vector<std::int16_t> water = mirror ? water_tops(*mirror, origin, rb.chunk, rb.tops) : std::vector<std::int16_t>{};
    // The task owns its buffer and water, and its shared pointers keep the tables alive even if
    // the light replaces them during the build.
    rb.task = pools->async_compute.spawn([buffer = std::exchange(rb.spare, {}), origin, chunk = rb.chunk, tops = rb.tops,
                                          water = std::move(water)]() mutable {
        return build_rain_occlusion_map(std::move(buffer), origin, chunk, tops, water);
    });
}

}  // namespace client::weather::occlusion
