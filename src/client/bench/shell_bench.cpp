// The item pictures pass and one settings read-modify-write.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "client/shell/item_thumbnails.hpp"
#include "client/shell/settings_sections.hpp"
#include "client/shell/settings_store.hpp"
#include "platform/atomic_write.hpp"

namespace {

namespace fs = std::filesystem;
using namespace client::shell;

// Makes 47 square pictures of side `s`, four bytes a pixel, all filled by formula so every run
// draws from the same input.
AlbedoThumbs layers(std::uint32_t s) {
    AlbedoThumbs a;
    a.size = s;
    for (std::size_t l = 0; l < 47; ++l) {
        std::vector<std::uint8_t> px(std::size_t{s} * s * 4);
        // The cast keeps the low eight bits, so the pattern repeats every 256 bytes, and the layer
        // term shifts it: byte 2 is 14 in layer 0 and 27 in layer 1.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + l * 13);
        // Overwrites the fourth byte of each pixel, so every pixel is fully opaque whatever the
        // pattern put there.
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
        a.layers.emplace_back(std::move(px));
    }
    return a;
}

// Argument: the albedo pictures' side (the preparation gives 128).
void BM_ItemThumbnailsPass(benchmark::State& state) {
    const AlbedoThumbs albedo = layers(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh set each time round, so no pass starts with the pictures of the one before and
        // the counter is one pass's count, not a running sum.
        ui_toolkit::UiImages images;
        benchmark::DoNotOptimize(build_item_thumbnails(albedo, images));
        state.counters["images"] = static_cast<double>(images.images.size());
    }
}
BENCHMARK(BM_ItemThumbnailsPass)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_ObjectPicture(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render_object_picture(static_cast<std::uint16_t>(state.range(0))));
}
// Both ends are included: four runs, with ids 0, 1, 2 and 3.
BENCHMARK(BM_ObjectPicture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The process id keeps two bench processes apart, but benchmarks within one process share the
// folder, so each removes it when done.
fs::path bench_folder() {
    const fs::path dir = fs::temp_directory_path() / ("tzn-shell-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// A document like a used client's: every section present.
SettingsFiles seeded(const fs::path& dir) {
    SettingsFiles files = std::vector<fs::path>{dir / "settings.json"};
    LoadedSettings s = load_settings(files);
    base::json::Value servers = base::json::Value::array();
    for (int i = 0; i < 20; ++i) {
        base::json::Value e = base::json::Value::object();
        e.set("name", "Server " + std::to_string(i));
        e.set("address", "192.168.1." + std::to_string(i) + ":7777");
        servers.push_back(std::move(e));
    }
    (void)save_section(s, "servers", std::move(servers));
    (void)save_section(s, "audio", audio_settings_json(AudioSettings{}));
    (void)save_window_section(s, WindowRect{10, 20, 1280, 720, 0});
    return files;
}

void BM_SettingsReadModifyWrite(benchmark::State& state) {
    const fs::path dir = bench_folder();
    const SettingsFiles files = seeded(dir);
    LoadedSettings loaded = load_settings(files);
    AudioSettings audio;
    for (auto _ : state) {
        // Flips between 0.25 and 0.75, so no two saves in a row carry the same level.
        audio.master = audio.master > 0.5f ? 0.25f : 0.75f;
        if (auto saved = save_section(loaded, "audio", audio_settings_json(audio)); !saved)
            state.SkipWithError(saved.error().message.c_str());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_SettingsReadModifyWrite)->Unit(benchmark::kMicrosecond);

// The floor under it: the atomic write alone of the same bytes, made as the store makes it.
void BM_AtomicWriteSameBytes(benchmark::State& state) {
    const fs::path dir = bench_folder();
    const SettingsFiles files = seeded(dir);
    // Serialized before the clock starts, leaving only the write in the timed loop.
    const std::string text = settings_text(load_settings(files).doc);
    for (auto _ : state)
        if (auto w = platform::atomic_write(dir / "copy.json", text, platform::Durability::Prompt); !w)
            state.SkipWithError(w.error().message.c_str());
    // A failed write ends the loop without returning, so the folder is still removed.
    fs::remove_all(dir);
}
BENCHMARK(BM_AtomicWriteSameBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
