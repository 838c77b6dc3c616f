/*
 * Turns the selected block texture arrays into renderer textures, storage buffers and three
 * materials (block, water, far ground) before the first update, and registers the chunk pipelines
 * once a renderer exists. `build` schedules `prepare_block_materials`, which selects the arrays,
 * expands them where the run and device call for it, passes each through `array_texture` and
 * publishes handles and state as resources. The extract callback then runs `sync_far_ground`,
 * which follows the block material by its version number. A failed selection, texture, binding
 * table or storage check is fatal, while a missing asset store is only logged.
 */
#include "client/render/chunk_material_plugin.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "client/app/render_hooks.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/render/magma_layer.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "client/shell/item_thumbnails.hpp"
#include "client/materials/bc7_expand.hpp"
#include "client/visuals/profile.hpp"
#include "platform/asset_root.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::render {
namespace {

using Clock = std::chrono::steady_clock;

// The match is exact and case-sensitive; another name gives nullopt, which `array_texture` reports
// as InvalidArgument.
std::optional<renderer::PixelFormat> pixel_format(const std::string& name) {
    if (name == "Rgba8UnormSrgb") return renderer::PixelFormat::Srgba8;
    if (name == "Rgba8Unorm") return renderer::PixelFormat::Rgba8;
    if (name == "Bc7RgbaUnormSrgb") return renderer::PixelFormat::Bc7Srgb;
    if (name == "Bc7RgbaUnorm") return renderer::PixelFormat::Bc7Unorm;
    return std::nullopt;
}

}  // namespace

// Expects the bytes layer by layer, and within a layer level by level from the largest down. On an
// error the caller's `a.data` is left as it was; on success it is emptied.
base::Result<renderer::TextureData> array_texture(materials::ArrayTexels&& a) {
    const auto format = pixel_format(a.format);
    if (!format) return base::fail(base::ErrorKind::InvalidArgument, "no texel format " + a.format);
    renderer::TextureData t;
    t.desc = {renderer::TextureKind::Tex2DArray, *format, a.size, a.size, a.layers, a.mip_levels};
    t.render_only = true;
    std::size_t chain = 0;
    for (std::uint32_t l = 0; l < a.mip_levels; ++l) {
        // The shift reaches 0 once the levels outnumber the halvings, so the side is held at 1:
        // size 16 with 6 levels gives 16, 8, 4, 2, 1, 1.
        const std::uint32_t s = std::max(a.size >> l, 1u);
        chain += renderer::level_bytes(*format, s, s, 1);
    }
    // This check keeps the slicing below inside `a.data`. At four bytes a texel, size 4 with 3
    // levels needs 64 + 16 + 4 = 84 bytes a layer, so 2 layers must bring exactly 168.
    if (chain * a.layers != a.data.size())
        return base::fail(base::ErrorKind::Corrupt, "array of " + std::to_string(a.data.size()) + " bytes, not " +
                                                        std::to_string(chain * a.layers));
    t.uploads.reserve(std::size_t{a.layers} * a.mip_levels);
    std::size_t at = 0;
    for (std::uint32_t layer = 0; layer < a.layers; ++layer) {
        for (std::uint32_t l = 0; l < a.mip_levels; ++l) {
            const std::uint32_t s = std::max(a.size >> l, 1u);
            const std::size_t n = renderer::level_bytes(*format, s, s, 1);
            t.uploads.push_back({l, layer, std::vector<std::uint8_t>(a.data.begin() + static_cast<std::ptrdiff_t>(at),
                                                                     a.data.begin() + static_cast<std::ptrdiff_t>(at + n))});
            at += n;
        }
    }
    // Swapping with an empty vector releases the memory at once, where `clear()` would keep the
    // capacity; the uploads already hold their own copies.
    std::vector<std::uint8_t>().swap(a.data);
    return t;
}

bool expands_block_arrays(const engine::World& world) {
    const auto* caps = world.get_resource<CompressedTextureCaps>();
    const auto* texels = world.get_resource<visuals::BlockTexels>();
    // If either resource is absent the answer is false, and the arrays stay as they were selected.
    return caps != nullptr && caps->software && texels != nullptr && texels->plain_on_software;
}

materials::MaterialSwitches block_material_switches(engine::World& world) {
    const auto* own = world.get_resource<BlockMaterialSettings>();
    // Without settings the defaults apply. The feature switch can only turn `blockvar` off: a
    // setting that is already off stays off when the feature is on.
    materials::MaterialSwitches switches = own ? own->switches : materials::MaterialSwitches{};
    // Faces keep their plane offsets; only the tiled layers' variation goes.
    if (const auto* features = world.get_resource<visuals::FeatureSwitches>(); features && !features->is_on(visuals::Feature::BlockVar))
        switches.blockvar = false;
    return switches;
}

void prepare_block_materials(engine::World& world) {
    const auto start = Clock::now();
    MeshAssets* store = world.get_resource_mut<MeshAssets>();
    // Returning here leaves every resource below uninserted, so readers of the chunk material
    // handles must cope with their absence, as `sync_far_ground` does.
    if (store == nullptr || store->assets == nullptr) {
        engine::log::error("startup", "block materials: no renderer asset store");
        return;
    }
    renderer::RenderAssets& assets = *store->assets;
    BlockMaterialSettings settings =
        world.get_resource<BlockMaterialSettings>() ? world.resource<BlockMaterialSettings>() : BlockMaterialSettings{};
    // Changes only the local copy, not the resource in the world. The same switches later build
    // the layer table, so the table and the arrays agree.
    settings.switches = block_material_switches(world);
    const std::filesystem::path root = settings.asset_root.empty() ? platform::asset_root() : settings.asset_root;
    engine::log::info("startup", "asset_root={}", root.string());
    // Missing caps count as no BC support in the selection below.
    const CompressedTextureCaps* caps = world.get_resource<CompressedTextureCaps>();
    // The warning goes out when the bake is given up: a source failure after it stops the program.
    auto selected = materials::select_material_arrays(root, settings.switches, caps != nullptr && caps->bc, settings.workers,
                                                      [](const std::string& warning) {
                                                          // Drops the first nine characters of the text;
                                                          // `substr` throws if the warning is shorter than
                                                          // that.
                                                          engine::log::warn("startup", "{}", warning.substr(9));
                                                      });
    if (!selected) engine::fatal("startup: block materials: " + selected.error());
    materials::MaterialArrays& arrays = *selected;
    // Size and format are read now, before the expansion can change the arrays and before
    // `array_texture` empties them. The timing line and the material state therefore describe the
    // arrays as selected.
    const std::size_t bytes = arrays.byte_count();
    const std::string format = arrays.arrays[0].format;

    engine::Commands commands = world.commands();
    commands.insert_resource(LayerMeanColors{arrays.layer_means});
    // The item pictures of the hotbar and the palette are made from these by the UI shell.
    shell::AlbedoThumbs thumbs{{}, arrays.thumb_size};
    // An empty layer still adds an entry, so a position in `thumbs.layers` remains the layer's
    // number.
    for (auto& layer : arrays.thumbs) {
        if (layer.empty()) thumbs.layers.emplace_back();
        else thumbs.layers.emplace_back(std::move(layer));
    }
    commands.insert_resource(std::move(thumbs));
    // Each buffer is created once and its id goes both into a resource and into `ChunkExt` below,
    // so code that writes through the resource reaches the buffer the materials bind.
    const renderer::StorageId occupancy = assets.add_storage(OCCUPANCY_BYTES);
    const renderer::StorageId sky_levels = assets.add_storage(SKY_LEVELS_BYTES);
    const renderer::StorageId block_light = assets.add_storage(BLOCK_LIGHT_BYTES);
    commands.insert_resource(OccupancyBuffer{occupancy});
    commands.insert_resource(SkyLevelsBuffer{sky_levels});
    commands.insert_resource(BlockLightBuffer{block_light});
    // Only the first array is asked whether it is compressed, and its answer decides for all of
    // them.
    if (expands_block_arrays(world) && arrays.arrays[0].compressed) {
        const auto expand_start = Clock::now();
        bool all = true;
        // The call stands left of `&&` so that it runs for each array; with `all` first, one
        // failure would skip the arrays after it.
        for (materials::ArrayTexels& a : arrays.arrays) all = materials::expand_bc7_array(a, settings.workers) && all;
        const std::chrono::duration<double, std::milli> took = Clock::now() - expand_start;
        if (all) engine::log::info("startup", "block arrays expanded to RGBA8 for the CPU rasteriser in {:.1f} ms, {} B", took.count(), arrays.byte_count());
        else engine::log::warn("startup", "block arrays: a block the expansion does not read; kept compressed where so");
    }
    // The order of the arrays is fixed: 0 is albedo, 1 is normal and 2 is arm, as the assignments
    // to `ext` rely on.
    std::array<renderer::TextureId, 3> images{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto texture = array_texture(std::move(arrays.arrays[i]));
        if (!texture) engine::fatal("startup: block materials: " + texture.error().message);
        images[i] = assets.add_texture(std::move(*texture));
    }

    ChunkExt ext;
    ext.albedo = images[0];
    ext.normal = images[1];
    ext.arm = images[2];
    ext.layers = materials::layer_param_table(settings.switches);
    ext.occupancy = occupancy;
    ext.sky_levels = sky_levels;
    ext.block_light = block_light;
    ext.ground_albedo = glm::vec4(arrays.ground_mean[0], arrays.ground_mean[1], arrays.ground_mean[2], 1.0f);
    ext.light_params = default_light_params(light_law_on(), contact_on());
    const DeviceLimitsSeen* seen = world.get_resource<DeviceLimitsSeen>();
    auto table = chunk_binding_table(seen ? seen->limits : renderer::DeviceLimits{});
    if (!table) engine::fatal("startup: chunk material bindings: " + table.error().message);
    // Block and water start from the same values and differ only in `kind`, which is set on the
    // water copy before its material is made.
    ChunkMaterialState state{ext, ext, ChunkFallbacks::add_to(assets), *table, format};
    state.water.kind = 1;
    const renderer::MaterialId water = assets.add_material(chunk_material(state.water, water_base(), state.fallbacks, *table));
    renderer::Material block_material = chunk_material(state.block, block_base(), state.fallbacks, *table);
    // The far ground copy has to be taken before the next line moves `block_material` into the
    // store.
    const renderer::MaterialId far_ground = assets.add_material(far_ground_copy(block_material));
    const renderer::MaterialId block = assets.add_material(std::move(block_material));
    commands.insert_resource(ChunkMaterial{block});
    commands.insert_resource(FarGroundMaterial{far_ground});
    commands.insert_resource(WaterMaterial{water});
    // Moved last, because the materials above are built from `state.block`, `state.water` and
    // `state.fallbacks`.
    commands.insert_resource(std::move(state));

    materials::MaterialPrepTimes times;
    times.decode = arrays.decode_time;
    times.mip = arrays.mip_time;
    times.total = Clock::now() - start;
    // Build time is what decoding and mips leave of the total, held at zero if they add up to
    // more: 2.0 s less 1.5 s and 0.8 s would give -0.3 s.
    times.build = std::max(times.total - times.decode - times.mip, std::chrono::duration<double>::zero());
    engine::log::info("startup", "{}", materials::material_prep_line(times, bytes, format).substr(9));
    commands.insert_resource(times);
}

namespace {

// The far ground takes the block instance as the frame is handed over, after every system that
// writes it, so both draw with the same inputs in every frame.
void sync_far_ground(const engine::World& world, std::uint64_t& seen) {
    const auto* block = world.get_resource<ChunkMaterial>();
    const auto* far = world.get_resource<FarGroundMaterial>();
    const auto* stores = world.get_resource<MeshAssets>();
    if (block == nullptr || far == nullptr || stores == nullptr || stores->assets == nullptr) return;
    const auto* source = stores->assets->material_entry(block->handle);
    // An unchanged version means the far ground already had its copy, so most of the work is
    // skipped until the block material is written again.
    if (source == nullptr || source->version == seen) return;
    seen = source->version;
    // The copy is complete before the store is opened for editing, so `source` is not read after
    // `edit_material`.
    renderer::Material copy = far_ground_copy(source->value);
    if (renderer::Material* own = stores->assets->edit_material(far->handle)) *own = std::move(copy);
}

}  // namespace

void ChunkMaterialPlugin::build(engine::App& app) const {
    // The ordering applies only where those systems are in the schedule, so the preparation also
    // runs in an app without a window or capture renderer.
    app.add_systems(engine::PreStartup, engine::system(PREPARE_BLOCK_MATERIALS, prepare_block_materials)
                                            .after_if_present(frame_order::OPEN_CAPTURE_RENDERER)
                                            .after_if_present(frame_order::OPEN_WINDOW));
    app.add_systems(engine::Update, engine::system(UPDATE_MAGMA_LAYER, update_magma_layer));
    // Render start-up: the pipelines and the storage check need the device.
    capture::add_render_setup(app, [shading = shading, corner_ao = corner_ao](renderer::Renderer& r) {
        const renderer::DeviceLimits limits = r.device().limits();
        // Checked before a pipeline is added, so a device with too few storage bindings stops with
        // this message first.
        auto checked = check_chunk_storage_buffers(chunk_fragment_storage_count(), limits.max_storage_bindings);
        if (!checked) engine::fatal(checked.error().message);
        engine::log::info("startup", "{}", checked->substr(9));
        auto table = chunk_binding_table(limits);
        if (!table) engine::fatal("startup: chunk material bindings: " + table.error().message);
        // Registers the plain pipeline, and for lit shading one more per frame variant under name
        // plus suffix. The empty suffix is skipped because it would repeat the plain name.
        const auto add = [&](const char* name, const renderer::PipelineDesc& desc) {
            r.pipelines().add(name, desc);
            if (shading != ChunkShading::Lit) return;
            for (const std::string& suffix : renderer::lit::frame_variants())
                if (!suffix.empty()) r.pipelines().add(name + suffix, renderer::lit::frame_variant_pipeline(desc, suffix));
        };
        add(CHUNK_PIPELINE, chunk_pipeline_desc(*table, false, shading, corner_ao));
        add(CHUNK_WATER_PIPELINE, chunk_pipeline_desc(*table, true, shading, corner_ao));
        add(CHUNK_FAR_PIPELINE, chunk_pipeline_desc(*table, false, shading, corner_ao, true));
        // The skirt is the plain chunk pipeline with another fragment shader. It is added
        // directly, not through `add`, so it gets no frame variants.
        renderer::PipelineDesc skirt = chunk_pipeline_desc(*table, false, shading, corner_ao);
        skirt.fragment = "horizon_skirt.frag";
        r.pipelines().add(SKIRT_PIPELINE, std::move(skirt));
    });
    // The last version seen lives on the heap so that it outlasts `build` and copies of the
    // callback share one value.
    capture::add_extract(app, [seen = std::make_shared<std::uint64_t>(0)](capture::ExtractContext& c) {
        sync_far_ground(c.world, *seen);
    });
    // The block faces close every solid they bound (the colour passes cull their back faces), so
    // their shadows need only the faces turned towards the light. Water and far ground keep both.
    if (shading == ChunkShading::Lit)
        app::add_lit_setup(app, [](renderer::Renderer&, renderer::lit::LitRenderer& lit) { lit.set_light_facing_casters(CHUNK_PIPELINE); });
}

}  // namespace client::render
