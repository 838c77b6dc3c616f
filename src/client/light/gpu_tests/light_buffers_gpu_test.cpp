// The light buffers on the GPU against the CPU: a hillside with a torch in a
// cave runs until every light queue is empty, then the block-light slot table
// and pages, the sky slots and the occupancy slots are read back and compared
// with the CPU floods and masks; a placed block changes only the slots its
// light and sky can reach. The torch brightens the cave around it and
// breaking it darkens it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <vector>

#include "client/light/edit_light.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/pool.hpp"
#include "client/light/sky.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/wind/wind.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/light/gpu_tests/light_scene.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/light/block_light.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using game::mirror::ClientWorld;
using voxel_core::ChunkPos;
namespace cl = client::light;

void add_light(engine::App& app) {
    app.add_plugin(cl::LightPlugin{});
    app.add_plugin(cl::SkyPlugin{});
    app.add_plugin(cl::EditLightPlugin{});
    app.add_plugin(cl::AoPlugin{});
    app.add_plugin(client::torches::TorchPlugin{});
}

bool light_settled(engine::World& w) {
    const auto& b = w.resource<cl::BlockLight>();
    const auto& s = w.resource<cl::SkyLight>();
    return b.jobs.queue().empty() && b.jobs.in_flight().empty() && b.pages.unsent_count() == 0 &&
           w.resource<cl::LightUploads>().pending.empty() && s.jobs.queue().empty() && s.jobs.in_flight().empty() &&
           s.slots.pending() == 0 && w.resource<cl::AoSlots>().pending.empty() && w.resource<cl::LightEditing>().jobs.tasks() == 0 &&
           w.resource<cl::LightEditing>().jobs.queue().empty();
}

int run_until_settled(testing::LitWorldHarness& h, int limit) {
    int n = 0;
    for (; n < limit; ++n) {
        h.frame();
        if (n > 2 && light_settled(h.world())) break;
    }
    h.frame();  // the last queued writes reach the GPU with this frame's prepare
    return n;
}

struct Buffers {
    std::vector<std::uint8_t> block_light, sky, occupancy;
};

Buffers read_buffers(testing::LitWorldHarness& h) {
    Buffers out;
    const auto read = [&](renderer::StorageId id, std::size_t size) {
        const auto buffer = h.renderer().storage_buffer_of(id);
        EXPECT_TRUE(buffer.has_value());
        return buffer ? h.device().read_buffer(*buffer, 0, size) : std::vector<std::uint8_t>{};
    };
    out.block_light = read(h.world().resource<BlockLightBuffer>().handle, BLOCK_LIGHT_BYTES);
    out.sky = read(h.world().resource<SkyLevelsBuffer>().handle, SKY_LEVELS_BYTES);
    out.occupancy = read(h.world().resource<OccupancyBuffer>().handle, OCCUPANCY_BYTES);
    return out;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Every chunk's three slots as the CPU computes them; the chunks whose slots differ are returned.
std::set<ChunkPos> compare_with_cpu(const ClientWorld& mirror, const Buffers& gpu) {
    std::set<ChunkPos> wrong;
    voxel_core::light::LightFloodScratch flood{};
    voxel_core::light::SkyFloodScratch sky{};
    std::map<std::pair<int, int>, cl::ColumnHeights> heights;
    for (std::int32_t x = -2; x <= 2; ++x)
        for (std::int32_t z = -2; z <= 2; ++z) {
            std::array<const voxel_core::Chunk*, 8> layers{};
            bool all = true;
            for (std::int32_t y = -2; y <= 5; ++y) {
                auto it = mirror.chunks.find({x, y, z});
                all = all && it != mirror.chunks.end();
                layers[std::size_t(y + 2)] = it != mirror.chunks.end() ? it->second.get() : nullptr;
            }
            cl::ColumnHeights hc;
            hc.fill(cl::NO_COLUMN_HEIGHT);
            heights[{x, z}] = all ? cl::column_heights(layers) : hc;
        }
    for (const auto& [p, chunk] : mirror.chunks) {
        voxel_core::light::ChunkNeighbours26 nb{};
        for (int n = 0, i = 0; n < 27; ++n) {
            if (n == 13) continue;
            auto it = mirror.chunks.find({p.x + n % 3 - 1, p.y + (n / 3) % 3 - 1, p.z + n / 9 - 1});
            nb[std::size_t(i++)] = it != mirror.chunks.end() ? it->second.get() : nullptr;
        }
        const std::uint32_t slot = *cl::chunk_slot(p);
        // Block light: a page exactly where the flood lights something, holding its cells.
        std::vector<std::uint16_t> page(cl::PAGE_CELLS);
        const bool lit = voxel_core::light::flood_chunk_block_light(*chunk, nb, flood, std::span<std::uint16_t, 32768>(page));
        const std::uint32_t entry = u32_at(gpu.block_light, slot * 4);
        bool ok = lit == (entry != 0);
        if (ok && lit)
            ok = std::memcmp(gpu.block_light.data() + cl::SLOT_TABLE_BYTES + (entry - 1) * cl::PAGE_BYTES, page.data(),
                             cl::PAGE_BYTES) == 0;
        // Sky: 15 − the CPU's level in every nibble.
        voxel_core::light::TopTables9 tops{};
        for (int k = 0; k < 9; ++k) tops[std::size_t(k)] = &heights.at({p.x - 1 + k % 3, p.z - 1 + k / 3});
        std::array<std::uint8_t, cl::SKY_SLOT_BYTES> levels{};
        voxel_core::light::sky_light_columns(p.y, *chunk, nb, tops, sky, levels);
        for (std::size_t i = 0; ok && i < levels.size(); ++i)
            ok = gpu.sky[slot * cl::SKY_SLOT_BYTES + i] == static_cast<std::uint8_t>(~levels[i]);
        // Occupancy: the solid mask.
        const auto mask = cl::occupancy_bytes(chunk.get());
        ok = ok && std::memcmp(gpu.occupancy.data() + slot * cl::OCCUPANCY_SLOT_BYTES, mask.data(), mask.size()) == 0;
        if (!ok) wrong.insert(p);
    }
    return wrong;
}

// The slots (of any of the three buffers) whose bytes differ.
std::set<std::uint32_t> changed_slots(const Buffers& a, const Buffers& b) {
    std::set<std::uint32_t> out;
    for (std::uint32_t s = 0; s < cl::LIGHT_SLOTS; ++s) {
        const std::uint32_t ea = u32_at(a.block_light, s * 4), eb = u32_at(b.block_light, s * 4);
        bool same = ea == eb;
        if (same && ea != 0)
            same = std::memcmp(a.block_light.data() + cl::SLOT_TABLE_BYTES + (ea - 1) * cl::PAGE_BYTES,
                               b.block_light.data() + cl::SLOT_TABLE_BYTES + (eb - 1) * cl::PAGE_BYTES, cl::PAGE_BYTES) == 0;
        same = same && std::memcmp(a.sky.data() + s * cl::SKY_SLOT_BYTES, b.sky.data() + s * cl::SKY_SLOT_BYTES,
                                   cl::SKY_SLOT_BYTES) == 0;
        same = same && std::memcmp(a.occupancy.data() + s * cl::OCCUPANCY_SLOT_BYTES,
                                   b.occupancy.data() + s * cl::OCCUPANCY_SLOT_BYTES, cl::OCCUPANCY_SLOT_BYTES) == 0;
        if (!same) out.insert(s);
    }
    return out;
}

testing::LitView cave_view() {
    testing::LitView v;
    v.eye = {14.5f, 7.5f, -10.0f};
    v.look_at = {14.5f, 5.5f, 12.0f};
    // Night, exposed as the open sky meters it: the torch is the cave's only light.
    v.sun_elevation_deg = -20.0f;
    v.shadows = true;
    return v;
}

TEST(LightBuffersGpu, PagesSkySlotsAndOccupancyEqualTheCpuAndAnEditChangesOnlyItsReach) {
    // The pages held for edits around the torch's chunk.
    testing::LitWorldHarness h(cave_view(), [](engine::App& app) {
        add_light(app);
        const glm::vec3 at(testing::CAVE_TORCH.x, testing::CAVE_TORCH.y, testing::CAVE_TORCH.z);
        app.world().spawn(visuals::Transform{at + 0.5f}, visuals::ChunkViewer{});
    });
    ASSERT_TRUE(h.ready());
    h.world().insert_resource(cl::LightClock::pinned(125.5f));
    testing::mirror_hill(h, true);
    const int frames = run_until_settled(h, 120);
    EXPECT_LT(frames, 120) << "the light queues empty within 120 frames";
    ASSERT_TRUE(light_settled(h.world()));
    const Buffers first = read_buffers(h);
    const ClientWorld& mirror = h.world().resource<ClientWorld>();
    EXPECT_EQ(compare_with_cpu(mirror, first), std::set<ChunkPos>{});
    EXPECT_NE(u32_at(first.block_light, *cl::chunk_slot({0, 0, 0}) * 4), 0u) << "the torch's chunk holds a page";

    // The chunk material's light parameters: the 816-byte block with the pinned clock.
    LightParams expect = default_light_params(true, true);
    expect.params.y = 0.0f;
    expect.params.z = 125.5f;
    const auto golden = encode_light_params(expect);
    const renderer::Material* block = h.renderer().assets().material(h.world().resource<ChunkMaterial>().handle);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::equal(golden.begin(), golden.end(), block->uniforms.begin() + chunk_block::LIGHT_PARAMS));
    h.world().insert_resource(cl::LightClock::live());
    h.frame();
    block = h.renderer().assets().material(h.world().resource<ChunkMaterial>().handle);
    float y = 0.0f;
    std::memcpy(&y, block->uniforms.data() + chunk_block::LIGHT_PARAMS + 20, 4);
    EXPECT_EQ(y, 1.0f) << "params.y is 1 while the clock is live";

    // A stone placed beside the torch: only the slots of its chunk's neighbourhood change.
    ClientWorld& m = h.world().resource_mut<ClientWorld>();
    const voxel_core::BlockPos beside{testing::CAVE_TORCH.x + 1, testing::CAVE_TORCH.y, testing::CAVE_TORCH.z};
    ASSERT_TRUE(m.set_block(beside, voxel_core::blocks::STONE, h.world()));
    run_until_settled(h, 120);
    EXPECT_EQ(h.world().resource<cl::LightEditing>().edits_taken, 1u) << "the lone edit relit in place";
    const Buffers second = read_buffers(h);
    EXPECT_EQ(compare_with_cpu(h.world().resource<ClientWorld>(), second), std::set<ChunkPos>{});
    const std::set<std::uint32_t> changed = changed_slots(first, second);
    EXPECT_TRUE(changed.contains(*cl::chunk_slot({0, 0, 0})));
    std::set<std::uint32_t> reach;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz)
                if (auto s = cl::chunk_slot({dx, dy, dz})) reach.insert(*s);
    for (const std::uint32_t s : changed) EXPECT_TRUE(reach.contains(s)) << "slot " << s << " lies beyond the edit's reach";
}

TEST(LightBuffersGpu, ATorchBrightensTheCaveAndBreakingItDarkensIt) {
    // With the high preset's pool of four point lights, whose cube shadows are drawn too.
    const testing::LitView view = cave_view();
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        app.insert_resource(visuals::PointLightPoolSize{4});
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
        add_light(app);
        app.add_plugin(cl::PoolPlugin{});
    });
    ASSERT_TRUE(h.ready());
    testing::mirror_hill(h, true);
    h.settle(6, 400);
    run_until_settled(h, 200);
    for (int i = 0; i < 3; ++i) h.frame();
    const auto lit = h.read();
    ASSERT_TRUE(lit.has_value());
    std::size_t shown = 0;
    h.world().query<const cl::PoolLight, const visuals::Visibility>().each(
        [&](const cl::PoolLight&, const visuals::Visibility& v) { shown += v.visible ? 1 : 0; });
    EXPECT_EQ(shown, 1u) << "the torch's cell is the one pool light";
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "cave_torch.png", *lit));

    ClientWorld& m = h.world().resource_mut<ClientWorld>();
    ASSERT_TRUE(m.set_block(testing::CAVE_TORCH, voxel_core::blocks::AIR, h.world()));
    int waited = 0;
    for (; waited < 30 && h.world().resource<cl::BlockLight>().pages.used_count() > 0; ++waited) h.frame();
    EXPECT_LT(waited, 30) << "the torch's light leaves within 30 frames";
    for (int i = 0; i < 3; ++i) h.frame();
    const auto dark = h.read();
    ASSERT_TRUE(dark.has_value());
    ASSERT_TRUE(renderer::image::save_png(dir / "cave_dark.png", *dark));
    for (const char* name : {"cave_torch.png", "cave_dark.png"})
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);

    // The floor and the back wall around the torch.
    const glm::vec3 floor(testing::CAVE_TORCH.x + 2.5f, 4.0f, testing::CAVE_TORCH.z - 1.5f);
    const glm::vec3 wall(testing::CAVE_TORCH.x - 0.5f, 5.5f, 18.0f);
    for (const glm::vec3& p : {floor, wall}) {
        const double with = testing::area_luma(*lit, h.pixel_of(p)), without = testing::area_luma(*dark, h.pixel_of(p));
        EXPECT_GT(with, without + 20.0) << p.x << "," << p.y << "," << p.z;
        // Lit, not burnt out: at the night sky's exposure a torch a few blocks off lights stone to
        // about mid-grey; lit twelve times over, the floor by it reads near white.
        EXPECT_LT(with, 150.0) << p.x << "," << p.y << "," << p.z;
    }
}

// One picture of the cave's torch from 3 blocks in front of its flame, on the pinned light clock.
struct FlameShot {
    bool fire = true;
    std::optional<float> ev100 = 3.0f;  // none: the open sky's exposure
    std::optional<glm::vec3> wind;      // m/s
    // Another torch to look at, placed once the hill is in the mirror, and the sun's elevation.
    std::optional<voxel_core::BlockPos> torch;
    float sun_elevation_deg = -20.0f;
};
struct FlamePicture {
    renderer::image::Rgba8Image image;
    glm::ivec2 flame{};  // the flame point's pixel
    glm::ivec2 east{};   // the pixel one block towards +x of it
    std::size_t flame_materials = 0;
    std::optional<glm::vec2> lean;  // as the flame material holds it
};

const glm::vec3 TORCH_FLAME = glm::vec3(testing::CAVE_TORCH.x, testing::CAVE_TORCH.y, testing::CAVE_TORCH.z) + glm::vec3(0.5f, 0.8f, 0.5f);

// The scene is settled once and drawn at each exposure in turn (the shot's own when none is given).
std::vector<FlamePicture> flame_pictures(const FlameShot& shot, std::initializer_list<std::optional<float>> exposures = {}) {
    const glm::vec3 flame = shot.torch ? glm::vec3(shot.torch->x, shot.torch->y, shot.torch->z) + glm::vec3(0.5f, 0.8f, 0.5f) : TORCH_FLAME;
    testing::LitView view = cave_view();
    view.eye = flame + glm::vec3(0.0f, 0.4f, -3.0f);
    view.look_at = flame;
    view.ev100 = shot.ev100;
    view.sun_elevation_deg = shot.sun_elevation_deg;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::FireFx, shot.fire);
        app.insert_resource(switches);
        if (shot.wind) app.insert_resource(client::wind::Wind{0.0, 7u, *shot.wind, true});
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
        add_light(app);
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return {};
    h.world().insert_resource(cl::LightClock::pinned(125.5f));
    testing::mirror_hill(h, true);
    if (shot.torch) {
        EXPECT_TRUE(h.world().resource_mut<ClientWorld>().set_block(*shot.torch, voxel_core::blocks::TORCH, h.world()));
    }
    h.settle(6, 400);
    run_until_settled(h, 200);
    FlamePicture scene;
    for (const auto& [_, c] : h.world().resource<client::torches::TorchMeshing>().chunks) {
        if (!c.flame_material) continue;
        ++scene.flame_materials;
        const renderer::Material* m = h.renderer().assets().material(*c.flame_material);
        if (m == nullptr) continue;
        glm::vec2 lean;
        std::memcpy(&lean[0], m->uniforms.data() + client::fire::flame_block::LOOK, 8);
        scene.lean = lean;
        // The chunk material's light parameters, its pinned clock lanes included.
        const renderer::Material* chunk = h.renderer().assets().material(h.world().resource<ChunkMaterial>().handle);
        EXPECT_EQ(std::memcmp(m->uniforms.data() + client::fire::flame_block::LIGHT_PARAMS,
                              chunk->uniforms.data() + chunk_block::LIGHT_PARAMS, LIGHT_PARAMS_BYTES),
                  0);
    }
    scene.flame = h.pixel_of(flame);
    scene.east = h.pixel_of(flame + glm::vec3(1.0f, 0.0f, 0.0f));
    std::vector<FlamePicture> out;
    const std::initializer_list<std::optional<float>> own = {shot.ev100};
    for (const std::optional<float>& ev100 : exposures.size() > 0 ? exposures : own) {
        h.set_ev100(ev100);
        for (int i = 0; i < 3; ++i) h.frame();
        auto img = h.read();
        EXPECT_TRUE(img.has_value()) << "no picture";
        if (!img) return {};
        FlamePicture p = scene;
        p.image = std::move(*img);
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<FlamePicture> flame_picture(const FlameShot& shot) {
    auto pictures = flame_pictures(shot);
    if (pictures.empty()) return std::nullopt;
    return std::move(pictures.front());
}

void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// The bright warm pixels (yellow to orange, red well above blue) in a box around the flame:
// their count and their mean column.
struct Warm {
    int count = 0;
    double mean_x = 0.0;
};
Warm warm_pixels(const FlamePicture& p, int reach = 25) {
    Warm w;
    const auto& img = p.image;
    for (int y = std::max(p.flame.y - reach * 2, 0); y < std::min(p.flame.y + reach, int(img.height)); ++y)
        for (int x = std::max(p.flame.x - reach * 2, 0); x < std::min(p.flame.x + reach * 2, int(img.width)); ++x) {
            const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
            if (px[0] > 200 && px[0] > px[2] + 80) {
                ++w.count;
                w.mean_x += x;
            }
        }
    if (w.count > 0) w.mean_x /= w.count;
    return w;
}

// A near torch burns with flame cubes above its stick, on the pinned light clock; with the fire
// effects switched off only the stick and the torch's light are left.
TEST(TorchFlamesGpu, ANearTorchBurnsAboveItsStickAndTheFireSwitchTakesTheFlameAway) {
    const auto burning = flame_picture({});
    const auto plain = flame_picture({.fire = false});
    ASSERT_TRUE(burning && plain);
    EXPECT_EQ(burning->flame_materials, 1u);
    EXPECT_EQ(plain->flame_materials, 0u);
    keep_png(burning->image, "torch_flame.png");
    keep_png(plain->image, "torch_no_flame.png");
    EXPECT_GT(warm_pixels(*burning).count, warm_pixels(*plain).count + 20)
        << "no flame over the torch at pixel " << burning->flame.x << "," << burning->flame.y;
}

// The brightest pixels' mean luma in the box around the flame.
double flame_peak_luma(const FlamePicture& p) {
    std::vector<double> lumas;
    const auto& img = p.image;
    for (int y = std::max(p.flame.y - 50, 0); y < std::min(p.flame.y + 25, int(img.height)); ++y)
        for (int x = std::max(p.flame.x - 50, 0); x < std::min(p.flame.x + 50, int(img.width)); ++x) {
            const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
            lumas.push_back(0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]);
        }
    const std::size_t n = std::min<std::size_t>(30, lumas.size());
    std::partial_sort(lumas.begin(), lumas.begin() + static_cast<std::ptrdiff_t>(n), lumas.end(), std::greater<>());
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += lumas[i];
    return n > 0 ? sum / double(n) : 0.0;
}

// The flame glows with a luminance of its own, exposed like the scene: an eye adapted to a
// brighter scene sees it dimmer, and one adapted to the dark sees it bright but still warm.
TEST(TorchFlamesGpu, TheFlameIsExposedLikeTheScene) {
    const char* pngs[] = {"torch_flame_ev3.png", "torch_flame_ev13.png", "torch_flame_ev16.png"};
    const auto pictures = flame_pictures({}, {3.0f, 13.0f, 16.0f});
    ASSERT_EQ(pictures.size(), 3u);
    std::vector<double> peak;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        keep_png(pictures[i].image, pngs[i]);
        peak.push_back(flame_peak_luma(pictures[i]));
    }
    EXPECT_GT(warm_pixels(pictures[0]).count, 40) << "a bright warm flame in the dark-adapted view";
    EXPECT_GT(peak[0], peak[1] + 20.0) << "EV 3 against EV 13";
    EXPECT_GT(peak[1], peak[2] + 20.0) << "EV 13 against EV 16";
}

// A torch on the hillside in the afternoon sun, at the open sky's exposure: the flame is a warm
// glow beside the sunlit grass, and its smoke is lit grey by the sun and sky.
TEST(TorchFlamesGpu, AHillsideTorchBurnsInDaylight) {
    const voxel_core::BlockPos torch{14, testing::hill_height(14, 0), 0};
    const auto day = flame_picture({.ev100 = std::nullopt, .torch = torch, .sun_elevation_deg = 50.0f});
    ASSERT_TRUE(day);
    keep_png(day->image, "torch_flame_day.png");
    int warm = 0;
    const auto& img = day->image;
    for (int y = std::max(day->flame.y - 20, 0); y < std::min(day->flame.y + 10, int(img.height)); ++y)
        for (int x = std::max(day->flame.x - 15, 0); x < std::min(day->flame.x + 15, int(img.width)); ++x) {
            const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
            warm += px[0] > px[2] + 40 && px[0] > px[1] + 15 ? 1 : 0;
        }
    EXPECT_GT(warm, 10) << "no warm flame pixels at " << day->flame.x << "," << day->flame.y;
}

// A wind along +x leans the tongues and the smoke towards +x; the material holds 0.15 of it.
TEST(TorchFlamesGpu, TheWindLeansTheFlame) {
    const auto calm = flame_picture({});
    const auto windy = flame_picture({.wind = glm::vec3(10.0f, 0.0f, 0.0f)});
    ASSERT_TRUE(calm && windy);
    keep_png(windy->image, "torch_flame_wind.png");
    ASSERT_TRUE(calm->lean && windy->lean);
    EXPECT_EQ(*calm->lean, glm::vec2(0.0f));
    EXPECT_EQ(*windy->lean, glm::vec2(1.5f, 0.0f));
    const Warm still = warm_pixels(*calm), leaning = warm_pixels(*windy);
    ASSERT_GT(still.count, 20);
    ASSERT_GT(leaning.count, 20);
    // Screen columns grow towards +x when east lies right of the flame.
    const double towards_east = (windy->east.x > windy->flame.x ? 1.0 : -1.0) * (leaning.mean_x - still.mean_x);
    EXPECT_GT(towards_east, 3.0) << "calm column " << still.mean_x << ", windy " << leaning.mean_x;
}

}  // namespace
}  // namespace client::render
