/*
 * Makes the item pictures for blocks, objects and tools and hands them out as indices into
 * UiImages. render_item_thumbnails consumes AlbedoThumbs and runs the build pass, which draws
 * blocks and objects at once but gives each tool only a placeholder entry. finish_pictures later
 * overwrites those entries in place as their files load, so the indices held in ItemThumbs stay
 * valid. Blocks with equal layers share an image through caches that live for a single pass.
 */
#include "client/shell/item_thumbnails.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <tuple>

#include <glm/glm.hpp>

#include "client/materials/asset_limits.hpp"
#include "client/ui/thumbs.hpp"
#include "engine/commands.hpp"
#include "game/objects/object_kinds.hpp"
#include "renderer/loader/mips.hpp"

namespace client::shell {

// The tool pictures and the models come through the asset loader; the asset check holds them
// to its limit.
static_assert(client::DOCUMENT_MAX_BYTES == renderer::loader::MAX_DOCUMENT_BYTES);

using voxel_core::BlockId;

namespace {

constexpr std::size_t FACE_SIDE = 0, FACE_TOP = 2, FACE_FRONT = 4;

struct Faces {
    std::uint8_t top, front, side;
};
// The id must have a block definition, as the pointer is dereferenced directly.
Faces faces_of(BlockId id) {
    const auto& f = voxel_core::block_def(id)->faces;
    return {f[FACE_TOP], f[FACE_FRONT], f[FACE_SIDE]};
}

// Null both for a layer past the end of the list and for one without a picture. The result points
// into the AlbedoThumbs passed in and lasts only as long as its layers stay unchanged.
const std::vector<std::uint8_t>* picture(const AlbedoThumbs& a, std::uint8_t layer) {
    if (layer >= a.layers.size() || !a.layers[layer]) return nullptr;
    return &*a.layers[layer];
}

ui_toolkit::UiImage square(std::vector<std::uint8_t> rgba, std::uint32_t n) { return picture_with_mips(std::move(rgba), n); }

// Where a tool picture stands until its file is in: one clear pixel.
ui_toolkit::UiImage clear_pixel() {
    ui_toolkit::UiImage img;
    img.width = img.height = 1;
    img.rgba.assign(4, 0);
    return img;
}

ui_toolkit::UiImage ui_image_of(renderer::loader::ImageData image) {
    ui_toolkit::UiImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba = std::move(image.data);
    return out;
}

struct Box {
    glm::vec3 min, max;
};

// Slab entry distance in [0, 32] and the entry face's normal (zero from inside).
std::optional<std::pair<float, glm::vec3>> hit(const Box& b, glm::vec3 o, glm::vec3 d) {
    // The ray is inside the box while it is inside all three slabs, so enter grows to the latest
    // entry and leave shrinks to the earliest exit. Entries at 2, 5 and 3 with exits at 9, 8 and 7
    // give a hit at 5 with the second axis as the normal.
    float enter = 0.0f, leave = 32.0f;
    glm::vec3 normal(0.0f);
    for (int axis = 0; axis < 3; ++axis) {
        // Each component of d must be non-zero; the fixed view direction in render_object_picture
        // meets this.
        const float inv = 1.0f / d[axis];
        float t0 = (b.min[axis] - o[axis]) * inv, t1 = (b.max[axis] - o[axis]) * inv;
        // A ray moving up an axis enters through the min face, whose normal points down that axis.
        // If the two distances come out swapped, the ray moves down the axis and enters through
        // the max face instead.
        float sign = -1.0f;
        if (t0 > t1) {
            std::swap(t0, t1);
            sign = 1.0f;
        }
        if (t0 > enter) {
            enter = t0;
            normal = glm::vec3(0.0f);
            normal[axis] = sign;
        }
        leave = std::min(leave, t1);
        if (enter > leave) return std::nullopt;
    }
    return std::pair{enter, normal};
}

// Picks the colour from the hit point in the object's own coordinates. A point outside the bands
// of its kind, or an unlisted kind, gets the pale colour at the end. For kind 3 the dark rim is
// tested first, so the orange stripe stops short of the left and right edges.
std::array<int, 3> object_colour(std::uint16_t kind, glm::vec3 p) {
    switch (kind) {
        case 0:
            if ((p.y >= 0.12f && p.y < 0.22f) || (p.y >= 0.78f && p.y < 0.88f)) return {47, 64, 70};
            break;
        case 1:
            if (p.y < 2.2f) return {68, 81, 87};
            break;
        case 2:
            if (p.y >= 3.0f) return {68, 81, 87};
            break;
        case 3:
            if (p.x < 0.1f || p.x > 0.9f || p.y < 0.12f || p.y > 1.88f) return {47, 64, 70};
            if (p.y >= 1.4f && p.y < 1.54f) return {217, 77, 20};
            break;
        default: break;
    }
    return {197, 203, 187};
}

}  // namespace

bool has_item_picture(BlockId id) {
    if (id == voxel_core::blocks::AIR || id == voxel_core::blocks::TNT_LIT || id == voxel_core::blocks::FIRE) return false;
    // Relies on the ores having consecutive ids starting at COAL_ORE.
    if (id >= voxel_core::blocks::COAL_ORE && id <= voxel_core::blocks::COAL_ORE + 4) return false;  // the five ores
    return id < voxel_core::BLOCK_KIND_COUNT;
}

// Blocks that share a front would look the same as flat swatches, so they show their tops: two
// blocks with front 5 and tops 8 and 9 get layers 8 and 9. Blocks without a picture do not count
// as a clash.
std::uint8_t swatch_layer(BlockId id) {
    const Faces f = faces_of(id);
    for (BlockId other = 0; other < voxel_core::BLOCK_KIND_COUNT; ++other) {
        if (other == id || other == voxel_core::blocks::TORCH || !has_item_picture(other)) continue;
        if (faces_of(other).front == f.front) return f.top;
    }
    return f.front;
}

// Casts one parallel ray per pixel against the solid boxes of the kind and shades the nearest hit.
// Pixels without a hit stay clear, and an unknown kind or one without boxes gives a wholly clear
// picture of the same size.
std::vector<std::uint8_t> render_object_picture(std::uint16_t kind) {
    constexpr std::uint32_t N = OBJECT_PICTURE_SIZE;
    std::vector<std::uint8_t> out(std::size_t{N} * N * 4, 0);
    const auto kinds = game::objects::object_kinds();
    if (kind >= kinds.size() || kinds[kind].solid.empty()) return out;
    std::vector<Box> boxes;
    for (const auto& b : kinds[kind].solid)
        boxes.push_back({glm::vec3(b.min[0], b.min[1], b.min[2]), glm::vec3(b.max[0], b.max[1], b.max[2])});
    Box bounds = boxes.front();
    for (const Box& b : boxes) {
        bounds.min = glm::min(bounds.min, b.min);
        bounds.max = glm::max(bounds.max, b.max);
    }
    const glm::vec3 ext = bounds.max - bounds.min, c = (bounds.min + bounds.max) * 0.5f;
    // Right, up and view direction: unit vectors at right angles to each other. The view runs down
    // towards negative x and z, so only faces towards +x, +y and +z can be seen.
    const glm::vec3 R(0.7071068f, 0.0f, -0.7071068f), U(-0.3481553f, 0.8703883f, -0.3481553f),
        D(-0.6154574f, -0.4923659f, -0.6154574f);
    // Width and height of the bounds as seen along D. A unit cube gives w = 1.41 and h = 1.57, so
    // the picture covers 1.57 * 1.15 = 1.80 units, which leaves a margin around the object.
    const float w = 0.7071068f * (ext.x + ext.z);
    const float h = 0.3481553f * ext.x + 0.8703883f * ext.y + 0.3481553f * ext.z;
    const float scale = std::max(w, h) * 1.15f;
    for (std::uint32_t py = 0; py < N; ++py)
        for (std::uint32_t px = 0; px < N; ++px) {
            // Samples at pixel centres, from -0.498 to 0.498, with v flipped because row 0 is the
            // top. The divisor equals OBJECT_PICTURE_SIZE and must change with it.
            const float u = (static_cast<float>(px) + 0.5f) / 256.0f - 0.5f;
            const float v = 0.5f - (static_cast<float>(py) + 0.5f) / 256.0f;
            // Starts 16 units in front of the centre plane. As hit searches 32 units, the object
            // may reach 16 units to either side of that plane along the view.
            const glm::vec3 o = c + scale * (u * R + v * U) - 16.0f * D;
            std::optional<std::pair<float, glm::vec3>> best;
            for (const Box& b : boxes)
                if (auto e = hit(b, o, D); e && (!best || e->first < best->first)) best = e;
            if (!best) continue;
            const glm::vec3 p = o + best->first * D;
            const glm::vec3 n = best->second;
            // Top faces keep the full colour, +x faces get 0.68 and the remaining visible ones,
            // towards +z, 0.86. A red of 197 on a +x face becomes 134.
            const float light = n.y > 0.0f ? 1.0f : n.x > 0.0f ? 0.68f : 0.86f;
            const auto rgb = object_colour(kind, p);
            std::uint8_t* dst = &out[(std::size_t{py} * N + px) * 4];
            for (int i = 0; i < 3; ++i)
                dst[i] = static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(rgb[static_cast<std::size_t>(i)]) * light), 0L, 255L));
            dst[3] = 255;
        }
    return out;
}

ItemThumbs build_item_thumbnails(const AlbedoThumbs& albedo, ui_toolkit::UiImages& images, renderer::loader::AssetLoader* loader,
                                 PendingPictures* pending) {
    ItemThumbs out;
    const std::uint32_t s = albedo.size;
    const ui::CubeThumbnailLayout cube_layout(s);  // one for every cube of the pass
    std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>, std::uint32_t> cube_cache;
    std::map<std::uint8_t, std::uint32_t> swatch_cache;
    const auto in_list = [&](std::uint8_t layer) { return layer < albedo.layers.size(); };
    for (BlockId id = 0; id < voxel_core::BLOCK_KIND_COUNT; ++id) {
        if (!has_item_picture(id)) continue;
        const Faces f = faces_of(id);
        if (id == voxel_core::blocks::TORCH) {
            const auto* stick = picture(albedo, f.front);
            if (!stick) continue;
            auto drawn = ui::draw_torch_thumbnail(*stick, s);
            if (!drawn) continue;  // a picture shorter than its size: the tile stays empty
            // The torch has one picture for both uses, so its cube and swatch share an index.
            const std::uint32_t image = images.add(square(std::move(*drawn), ui::THUMB_SIZE));
            out.cubes[id] = out.swatches[id] = image;
            continue;
        }
        const auto* top = picture(albedo, f.top);
        const auto* front = picture(albedo, f.front);
        const auto* side = picture(albedo, f.side);
        // A layer outside the list, or a missing top or front picture, skips the swatch too. A
        // side layer that is in the list but has no picture is let through, as the front can stand
        // in for it.
        if (!in_list(f.top) || !in_list(f.front) || !in_list(f.side) || !top || !front) continue;
        const auto key = std::tuple{f.top, f.front, f.side};
        if (auto found = cube_cache.find(key); found != cube_cache.end()) {
            out.cubes[id] = found->second;
        } else {
            // A missing side picture paints the side from the front.
            const std::vector<std::uint8_t>& side_px = side ? *side : *front;
            // A failed drawing is not cached and leaves only the cube empty; the swatch below is
            // still tried.
            if (auto drawn = ui::draw_cube_thumbnail({*top, *front, side_px}, cube_layout)) {
                const std::uint32_t image = images.add(square(std::move(*drawn), ui::THUMB_SIZE));
                cube_cache.emplace(key, image);
                out.cubes[id] = image;
            }
        }
        const std::uint8_t layer = swatch_layer(id);
        const auto* px = picture(albedo, layer);
        // The swatch uses the layer's bytes directly, so they must cover s * s pixels of 4 bytes:
        // 4096 bytes for a side of 32.
        if (!px || px->size() < std::size_t{s} * s * 4) continue;
        if (auto found = swatch_cache.find(layer); found != swatch_cache.end()) {
            out.swatches[id] = found->second;
        } else {
            const std::uint32_t image = images.add(square(*px, s));
            swatch_cache.emplace(layer, image);
            out.swatches[id] = image;
        }
    }
    if (loader != nullptr) {
        for (std::uint8_t tool = 0; tool < TOOL_PICTURES.size(); ++tool) {
            // The entry is added now so that its index can be given out before the file is in.
            // Without a pending list no file is asked for and the clear pixel stays.
            const std::uint32_t image = images.add(clear_pixel());
            out.tools.push_back({tool, image});
            if (pending != nullptr) pending->pictures.push_back({image, loader->load(TOOL_PICTURES[tool])});
        }
    }
    for (std::uint16_t kind = 0; kind < game::objects::OBJECT_KIND_COUNT; ++kind)
        out.objects.push_back({kind, images.add(square(render_object_picture(kind), OBJECT_PICTURE_SIZE))});
    return out;
}

ui_toolkit::UiImage picture_with_mips(std::vector<std::uint8_t> rgba, std::uint32_t n) {
    renderer::loader::ImageData image;
    image.width = image.height = n;
    image.srgb = true;
    image.data = std::move(rgba);
    (void)renderer::loader::add_mip_chain(image, renderer::loader::MipRole::Colour);  // refused: one level stays
    return ui_image_of(std::move(image));
}

void render_item_thumbnails(engine::World& w) {
    // The removal is only queued, so AlbedoThumbs can still be read below. Queuing it before the
    // early return means the resource goes away even when there is no UiImages.
    w.commands().remove_resource<AlbedoThumbs>();
    auto* images = w.get_resource_mut<ui_toolkit::UiImages>();
    if (!images) return;
    auto* loader = w.get_resource_mut<renderer::loader::AssetLoader>();
    PendingPictures pending;
    w.commands().insert_resource(build_item_thumbnails(w.resource<AlbedoThumbs>(), *images, loader, &pending));
    if (loader != nullptr) w.commands().insert_resource(std::move(pending));
}

void finish_pictures(engine::World& w) {
    auto* pending = w.get_resource_mut<PendingPictures>();
    if (pending == nullptr) return;
    auto* images = w.get_resource_mut<ui_toolkit::UiImages>();
    const auto* loader = w.get_resource<renderer::loader::AssetLoader>();
    if (images != nullptr && loader != nullptr) {
        std::erase_if(pending->pictures, [&](const PendingPictures::Picture& p) {
            // Returning false keeps the picture listed for a later run; this also covers an index
            // that UiImages does not have yet.
            if (loader->state(p.file) != renderer::loader::LoadState::Loaded || p.image >= images->images.size()) return false;
            const renderer::loader::Document* doc = loader->document(p.file);
            if (doc == nullptr || doc->images.empty()) return false;
            // A copy, because the document belongs to the loader and the mip chain is added to the
            // image itself.
            renderer::loader::ImageData image = doc->images.front();
            // A picture that is not a square of a power of two is shown as it is, without a chain.
            (void)renderer::loader::add_mip_chain(image, renderer::loader::MipRole::Colour);
            ui_toolkit::UiImage& slot = images->images[p.image];
            // The assignment below replaces the whole entry, version included, so the next number
            // is taken first: an entry at version 3 ends at 4.
            const std::uint64_t version = slot.version + 1;
            slot = ui_image_of(std::move(image));
            slot.version = version;
            return true;
        });
    }
    if (pending->pictures.empty()) w.commands().remove_resource<PendingPictures>();
}

}  // namespace client::shell
