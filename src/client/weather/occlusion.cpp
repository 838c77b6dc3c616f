#include "client/weather/occlusion.hpp"

#include <cmath>

#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "voxel_core/chunk.hpp"

namespace client::weather::occlusion {
namespace {

std::int32_t saturate(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

std::array<SharedTops, 9> tables_at(const SkyTops& source, const engine::World& w, glm::ivec2 chunk) {
    std::array<SharedTops, 9> out;
    for (std::int32_t i = 0; i < 9; ++i) out[i] = source.table(w, chunk.x + i % 3, chunk.y + i / 3);
    return out;
}

}  // namespace

glm::ivec2 map_origin(float x, float z) {
    const auto at = [](float v) { return saturate(static_cast<double>(std::floor(v)) - 32.0); };
    return {at(x), at(z)};
}

BuiltMap build_rain_occlusion_map(std::vector<std::uint8_t> buffer, glm::ivec2 origin, glm::ivec2 chunk,
                                  const std::array<SharedTops, 9>& tables) {
    buffer.resize(BYTES);
    for (std::uint32_t k = 0; k < SIDE * SIDE; ++k) {
        const std::int32_t x = origin.x + static_cast<std::int32_t>((k % SIDE) / 2);
        const std::int32_t z = origin.y + static_cast<std::int32_t>((k / SIDE) / 2);
        const std::int32_t dx = voxel_core::chunk_coord_of(x) - chunk.x, dz = voxel_core::chunk_coord_of(z) - chunk.y;
        std::int16_t v = NO_DATA;
        if (dx >= 0 && dx <= 2 && dz >= 0 && dz <= 2) {
            if (const auto& t = tables[static_cast<std::size_t>(dz * 3 + dx)])
                v = (*t)[voxel_core::column_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(x)),
                                                  static_cast<std::uint32_t>(voxel_core::local_coord_of(z)))];
        }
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
        rebuild = !rb.last || origin != rb.origin;
    }
    if (!rebuild) {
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
    ++rb.builds;
    rb.task = pools->async_compute.spawn([buffer = std::exchange(rb.spare, {}), origin, chunk = rb.chunk, tops = rb.tops]() mutable {
        return build_rain_occlusion_map(std::move(buffer), origin, chunk, tops);
    });
}

}  // namespace client::weather::occlusion
