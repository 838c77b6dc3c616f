// The smoke, char, torch and magma families on synthetic 1280 x 720 captures of their scenes' views
// over the fire fixture worlds, one core each: the smoke family's masks and its walk over every pixel
// against the firefx and smoke arms, the char family's ray per second pixel and its char look
// (the planks maps included), the planks maps alone, the torch family's masks and boxes, and the
// magma family's ray per second pixel and its three measures over four noise captures. Beside
// them the floors: one bare pass summing the luma of the capture's pixels, and for the char and
// magma families the bare walk of the same rays; and for the char family's warm shot the floors
// of reading it: libpng's plain read of the file and zlib's inflate of its pixel data.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include "client/bench/noise_image.hpp"
#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_char_look.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_magma.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_smoke.hpp"
#include "client/scene_harness/fire_torch.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "engine/log.hpp"
#include "platform/asset_root.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"

namespace {

using namespace client::scene_harness;

constexpr std::uint32_t W = 1280, H = 720;

// The fixture world of a fire variant around the origin, as far as the scenes look.
game::mirror::ClientWorld fire_world(std::uint8_t variant) {
    game::mirror::ClientWorld world;
    for (std::int32_t x = -3; x <= 2; ++x)
        for (std::int32_t z = -3; z <= 2; ++z)
            for (std::int32_t y = 1; y <= 3; ++y)
                world.insert_chunk({x, y, z}, std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::fire_world_chunk(variant, 42, {x, y, z})));
    return world;
}

// A grey frame with a warm bright patch where the flames are and, in the smoke-off arm, a darker
// band over them where the smoke is.
struct Frames {
    std::vector<std::uint8_t> main, firefx, off;
    Frames() : main(std::size_t{W} * H * 4, 255), firefx(main.size(), 255), off(main.size(), 255) {
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                const std::size_t k = 4 * (std::size_t{y} * W + x);
                const auto grey = static_cast<std::uint8_t>(60 + (x + y) % 64);
                const bool flame = y >= 280 && y < 460 && x >= 420 && x < 860 && (x / 8 + y / 8) % 3 != 0;
                const bool smoke = y >= 120 && y < 300 && x >= 380 && x < 980;
                for (int c = 0; c < 3; ++c) main[k + c] = firefx[k + c] = off[k + c] = grey;
                if (flame) main[k] = 255, main[k + 1] = 200, main[k + 2] = 90, off[k] = 255, off[k + 1] = 200, off[k + 2] = 90;
                if (smoke) off[k] = off[k + 1] = off[k + 2] = static_cast<std::uint8_t>(grey - 20);
            }
        }
    }
};

FireCheckContext context(std::string_view scene, const std::vector<std::uint8_t>& px, const game::mirror::ClientWorld* world) {
    const CameraTransform camera = scene_camera(*scene_row_by_name(scene)->row, 42);
    return {scene, px, {camera.rotation, camera.translation}, std::nullopt, world, W, H, {}};
}

struct Quiet {
    Quiet() { engine::log::set_filter(engine::log::Filter(engine::log::Level::Off)); }
};

void BM_BarePassOverThePixels(benchmark::State& state) {
    const Frames f;
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t k = 0; k < f.main.size(); k += 4) sum += fire_luma(f.main.data() + k);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BarePassOverThePixels)->Unit(benchmark::kMillisecond);

void BM_SmokeFamilyFireNight(benchmark::State& state) {
    const Quiet quiet;
    const Frames f;
    const auto world = fire_world(0);
    const FireCheckContext ctx = context("fire-night", f.main, &world);
    for (auto _ : state) {
        CheckSink sink{"fire-night", {}, {}};
        smoke_measures(ctx, sink, f.firefx, f.off);
        if (sink.lines.size() != 4) state.SkipWithError("the night checks did not run");
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_SmokeFamilyFireNight)->Unit(benchmark::kMillisecond);

void BM_TorchFamilyTorchClose(benchmark::State& state) {
    const Quiet quiet;
    const Frames f;
    const FireCheckContext ctx = context("torch-close", f.main, nullptr);
    for (auto _ : state) {
        CheckSink sink{"torch-close", {}, {}};
        torch_measures(ctx, sink, f.firefx, f.off);
        if (sink.lines.size() != 2) state.SkipWithError("the torch checks did not run");
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_TorchFamilyTorchClose)->Unit(benchmark::kMillisecond);

void BM_CharFamilyFireChar(benchmark::State& state) {
    const Quiet quiet;
    const Frames f;
    const auto world = fire_world(0);
    const FireCheckContext ctx = context("fire-char", f.main, &world);
    for (auto _ : state) {
        CheckSink sink{"fire-char", {}, {}};
        char_and_ash_checks(ctx, sink);
        if (sink.lines.size() != 7) state.SkipWithError("the char checks did not run");
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_CharFamilyFireChar)->Unit(benchmark::kMillisecond);

// The capture with ember-coloured round specks and bars over the frame, written once into a
// folder of the run's own as the warm shot beside the capture; the folder goes with it.
struct WarmShot {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / fmt::format("tzn-char-warm-{}", ::getpid());
    std::filesystem::path path = folder / "fire-char-warm.png";
    bool written = false;
    explicit WarmShot(const Frames& f) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        renderer::image::Rgba8Image warm{W, H, f.main};
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x)
                // Round specks of some thirty pixels every 24, and bars of two rows of 24.
                if (const int dx = static_cast<int>(x % 24) - 12, dy = static_cast<int>(y % 24) - 12;
                    dx * dx + dy * dy <= 9 || (y % 40 >= 30 && y % 40 < 32 && x % 48 < 24)) {
                    std::uint8_t* px = warm.pixels.data() + 4 * (std::size_t{y} * W + x);
                    px[0] = 250, px[1] = 120, px[2] = 40;
                }
        written = renderer::image::save_png(path, warm).has_value();
    }
    ~WarmShot() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    WarmShot(const WarmShot&) = delete;
    WarmShot& operator=(const WarmShot&) = delete;
};

// The char family with the warm shot beside the capture, so that the two lines that read it run too.
void BM_CharFamilyFireCharWarm(benchmark::State& state) {
    const Quiet quiet;
    const Frames f;
    const auto world = fire_world(0);
    const WarmShot shot(f);
    if (!shot.written) {
        state.SkipWithError("the warm shot was not written");
        return;
    }
    FireCheckContext ctx = context("fire-char", f.main, &world);
    ctx.capture_path = shot.folder / "fire-char.png";
    for (auto _ : state) {
        CheckSink sink{"fire-char", {}, {}};
        char_and_ash_checks(ctx, sink);
        if (sink.lines.size() != 7) state.SkipWithError("the char checks did not run");
        benchmark::DoNotOptimize(sink);
    }
    // Both warm lines must have measured: only then do they name the ember pixels they counted,
    // and not as too few.
    CheckSink sink{"fire-char", {}, {}};
    char_and_ash_checks(ctx, sink);
    std::size_t measured = 0;
    for (const auto& line : sink.lines)
        measured += (line.text.find("E321 cavities") != std::string::npos || line.text.find("E321 dots") != std::string::npos) &&
                    line.text.find("ember px") != std::string::npos && line.text.find("ember px <") == std::string::npos;
    if (measured != 2) state.SkipWithError("the warm lines did not measure");
}
BENCHMARK(BM_CharFamilyFireCharWarm)->Unit(benchmark::kMillisecond);

// The floors of reading that warm shot: the family's own load of it; libpng's plain read of the
// file into RGBA rows (no transform, no checks of ours, the rows' memory kept between reads);
// and zlib's inflate of its IDAT bytes alone, the stream's checksum included.
void BM_CharWarmShotLoad(benchmark::State& state) {
    const Frames f;
    const WarmShot shot(f);
    FireCheckContext ctx = context("fire-char", f.main, nullptr);
    ctx.capture_path = shot.folder / "fire-char.png";
    for (auto _ : state) {
        const CaptureLoad warm = load_capture(ctx, "fire-char-warm");
        if (loaded(warm) == nullptr) state.SkipWithError("the warm shot did not load");
        benchmark::DoNotOptimize(warm);
    }
}
BENCHMARK(BM_CharWarmShotLoad)->Unit(benchmark::kMillisecond);

// The warm shot's pixels as the loader reads them; none when it cannot.
std::vector<std::uint8_t> shot_pixels(const WarmShot& shot) {
    auto image = renderer::image::load_png(shot.path);
    return image ? std::move(image->pixels) : std::vector<std::uint8_t>{};
}

// The IDAT chunks' data of a PNG file, joined: its zlib stream.
std::vector<std::uint8_t> idat_bytes(const std::filesystem::path& path) {
    std::vector<std::uint8_t> out;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = (std::size_t{p[at]} << 24) | (std::size_t{p[at + 1]} << 16) | (std::size_t{p[at + 2]} << 8) | p[at + 3];
        if (at + 12 + length > file.size()) break;
        if (std::memcmp(p + at + 4, "IDAT", 4) == 0) out.insert(out.end(), p + at + 8, p + at + 8 + length);
        at += 12 + length;
    }
    return out;
}

// libpng leaves a failed read through longjmp: only plain locals live in here.
bool libpng_plain_read(const char* path, png_bytep* rows) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) != 0) ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_read_info(png, info);
        ok = png_get_image_width(png, info) == W && png_get_image_height(png, info) == H && png_get_rowbytes(png, info) == W * 4;
        if (ok) {
            png_read_image(png, rows);
            png_read_end(png, nullptr);
        }
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    std::fclose(file);
    return ok;
}

void BM_CharWarmShotLibpngRead(benchmark::State& state) {
    const Frames f;
    const WarmShot shot(f);
    std::vector<std::uint8_t> pixels(std::size_t{W} * H * 4);
    std::vector<png_bytep> rows(H);
    for (std::uint32_t y = 0; y < H; ++y) rows[y] = pixels.data() + std::size_t{y} * W * 4;
    const std::string path = shot.path.string();
    for (auto _ : state) {
        if (!libpng_plain_read(path.c_str(), rows.data())) state.SkipWithError("libpng did not read the warm shot");
        benchmark::DoNotOptimize(pixels.data());
    }
    if (pixels != shot_pixels(shot)) state.SkipWithError("libpng read other pixels than the loader");
}
BENCHMARK(BM_CharWarmShotLibpngRead)->Unit(benchmark::kMillisecond);

void BM_CharWarmShotInflate(benchmark::State& state) {
    const Frames f;
    const WarmShot shot(f);
    const std::vector<std::uint8_t> idat = idat_bytes(shot.path);
    // A filter byte before each row.
    std::vector<std::uint8_t> raw(std::size_t{H} * (1 + std::size_t{W} * 4));
    for (auto _ : state) {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) state.SkipWithError("inflate did not start");
        z.next_in = const_cast<Bytef*>(idat.data());
        z.avail_in = static_cast<uInt>(idat.size());
        z.next_out = raw.data();
        z.avail_out = static_cast<uInt>(raw.size());
        const int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (rc != Z_STREAM_END || z.avail_out != 0) state.SkipWithError("the IDAT bytes did not inflate to the rows");
        benchmark::DoNotOptimize(raw.data());
    }
    state.counters["idat_bytes"] = static_cast<double>(idat.size());
}
BENCHMARK(BM_CharWarmShotInflate)->Unit(benchmark::kMillisecond);

void BM_CharSampleRays(benchmark::State& state) {
    const Frames f;
    const auto world = fire_world(0);
    const FireCheckContext ctx = context("fire-char", f.main, &world);
    const auto grass = voxel_core::block_id_by_name("grass");
    const auto ash = ash_ground_cells(world, grass);
    for (auto _ : state) benchmark::DoNotOptimize(char_sample_lists(ctx, ash, grass));
}
BENCHMARK(BM_CharSampleRays)->Unit(benchmark::kMillisecond);

// The floor of a family that walks a ray per 2 x 2 pixels: the same rays, worked out and walked
// as the families do, with nothing else; beside it the cells a ray asks about on the plain walk.
void bare_ray_walk(benchmark::State& state, const FireCheckContext& ctx, const game::mirror::ClientWorld& world) {
    std::vector<glm::vec3> rays;
    std::vector<BlockRayHit> met;
    for (auto _ : state) {
        WorldCells cells(world);
        std::size_t hits = 0;
        for (std::uint32_t y = 0; y < H; y += 2) {
            even_pixel_rays(ctx, y, rays);
            met.resize(rays.size());
            cells.solid_rays(ctx.camera.translation, rays, 96.0f, met);
            for (const BlockRayHit& hit : met) hits += hit.kind == BlockRayKind::Solid;
        }
        benchmark::DoNotOptimize(hits);
    }
    // The work the rays define: the cells the plain walk asks about, each one looked up.
    WorldCells cells(world);
    double asked = 0.0;
    for (std::uint32_t y = 0; y < H; y += 2) {
        even_pixel_rays(ctx, y, rays);
        for (const glm::vec3& ray : rays)
            client::scenes::kit::walk_cells(ctx.camera.translation, ray, 96.0f, [&](glm::ivec3 c) {
                ++asked;
                const auto id = cells.at(c);
                return id && voxel_core::block_is_solid(*id);
            });
    }
    state.counters["cells_a_ray"] = asked / (static_cast<double>(H / 2) * static_cast<double>(rays.size()));
}

// The fire world's solid grid, its heights and tall boxes, as the char family builds them first.
void BM_CharWorldCells(benchmark::State& state) {
    const auto world = fire_world(0);
    const auto grass = voxel_core::block_id_by_name("grass");
    if (!grass) state.SkipWithError("no grass block");
    for (auto _ : state) {
        WorldCells cells(world);
        // The first question asked builds them.
        benchmark::DoNotOptimize(cells.open_tops({0, 0}, {0, 0}, grass.value_or(0)));
    }
}
BENCHMARK(BM_CharWorldCells)->Unit(benchmark::kMicrosecond);

void BM_CharBareRayWalk(benchmark::State& state) {
    const Frames f;
    const auto world = fire_world(0);
    bare_ray_walk(state, context("fire-char", f.main, &world), world);
}
BENCHMARK(BM_CharBareRayWalk)->Unit(benchmark::kMillisecond);

void BM_MagmaFamilyMagmaPool(benchmark::State& state) {
    const Quiet quiet;
    const auto main = client_bench::noise_image(W, H, 1), earlier = client_bench::noise_image(W, H, 2);
    const auto main_off = client_bench::noise_image(W, H, 3), earlier_off = client_bench::noise_image(W, H, 4);
    const auto world = fire_world(3);
    const FireCheckContext ctx = context("magma-pool-2s", main, &world);
    for (auto _ : state) {
        CheckSink sink{"magma-pool-2s", {}, {}};
        const std::vector<std::size_t> magma = magma_pixels(ctx);
        if (magma.size() < MIN_MAGMA_PIXELS) state.SkipWithError("the view shows no magma");
        magma_measures(ctx, sink, magma, earlier, main_off, earlier_off);
        benchmark::DoNotOptimize(sink);
    }
    state.counters["magma_pixels"] = static_cast<double>(magma_pixels(ctx).size());
}
BENCHMARK(BM_MagmaFamilyMagmaPool)->Unit(benchmark::kMillisecond);

// The family's two halves apart: the magma pixels (box, rays and walk) and the three measures
// over them.
void BM_MagmaFamilyPixelsOnly(benchmark::State& state) {
    const auto main = client_bench::noise_image(W, H, 1);
    const auto world = fire_world(3);
    const FireCheckContext ctx = context("magma-pool-2s", main, &world);
    for (auto _ : state) benchmark::DoNotOptimize(magma_pixels(ctx));
}
BENCHMARK(BM_MagmaFamilyPixelsOnly)->Unit(benchmark::kMillisecond);

void BM_MagmaFamilyMeasuresOnly(benchmark::State& state) {
    const Quiet quiet;
    const auto main = client_bench::noise_image(W, H, 1), earlier = client_bench::noise_image(W, H, 2);
    const auto main_off = client_bench::noise_image(W, H, 3), earlier_off = client_bench::noise_image(W, H, 4);
    const auto world = fire_world(3);
    const FireCheckContext ctx = context("magma-pool-2s", main, &world);
    const std::vector<std::size_t> magma = magma_pixels(ctx);
    for (auto _ : state) {
        CheckSink sink{"magma-pool-2s", {}, {}};
        magma_measures(ctx, sink, magma, earlier, main_off, earlier_off);
        benchmark::DoNotOptimize(sink);
    }
}
BENCHMARK(BM_MagmaFamilyMeasuresOnly)->Unit(benchmark::kMillisecond);

void BM_MagmaBareRayWalk(benchmark::State& state) {
    const auto main = client_bench::noise_image(W, H, 1);
    const auto world = fire_world(3);
    bare_ray_walk(state, context("magma-pool-2s", main, &world), world);
}
BENCHMARK(BM_MagmaBareRayWalk)->Unit(benchmark::kMillisecond);

void BM_CharLookPlanksMaps(benchmark::State& state) {
    const auto folder = platform::asset_root() / "blocks" / "planks";
    for (auto _ : state) {
        auto maps = planks_layer_maps(folder);
        if (!maps) state.SkipWithError(maps.error().c_str());
        benchmark::DoNotOptimize(maps);
    }
}
BENCHMARK(BM_CharLookPlanksMaps)->Unit(benchmark::kMillisecond);

}  // namespace
