// The models: player.glb read into a document with its textures beside bare tinygltf with the
// same PNG decode, the player's mip chains beside a copy of their bytes, and a frame of clip
// evaluation, propagation and joint upload for 24 players and 96 deer beside a bare keyframe
// loop over the same clips. Reads the generated models under the asset root.
#include <benchmark/benchmark.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "platform/asset_root.hpp"
#include "renderer/animation/player.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/image/png.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "renderer/loader/mips.hpp"
#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"
#include "renderer/skinning/skinning.hpp"

namespace renderer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PLAYER = "models/player/player.glb";
constexpr std::string_view DEER = "models/creatures/red_deer.glb";

std::vector<std::uint8_t> file_bytes(std::string_view rel) {
    std::ifstream f(platform::asset_root() / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Ours: the document (nodes, meshes, skins, clips, images through our PNG reader) and the GPU
// texture data of every image.
void BM_PlayerGlbDocumentAndTextures(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = file_bytes(PLAYER);
    if (bytes.empty()) return state.SkipWithError("no player.glb under the asset root");
    for (auto _ : state) {
        auto doc = loader::parse_glb(bytes);
        if (!doc) return state.SkipWithError(doc.error().message.c_str());
        std::size_t uploads = 0;
        for (const loader::ImageData& img : (*doc)->images) uploads += loader::texture_data(img).uploads.size();
        benchmark::DoNotOptimize(uploads);
    }
}
BENCHMARK(BM_PlayerGlbDocumentAndTextures)->Unit(benchmark::kMillisecond);

bool decode_with_ours(tinygltf::Image* image, const int, std::string* err, std::string*, int, int, const unsigned char* bytes, int size,
                      void*) {
    auto decoded = image::decode_png(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(std::max(size, 0))));
    if (!decoded) {
        if (err) *err += decoded.error().message;
        return false;
    }
    image->width = static_cast<int>(decoded->width);
    image->height = static_cast<int>(decoded->height);
    image->component = 4;
    image->bits = 8;
    image->image = std::move(decoded->pixels);
    return true;
}

// The floor: tinygltf's LoadBinaryFromMemory of the same bytes, its images through the same decoder.
void BM_PlayerGlbTinyGltfFloor(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = file_bytes(PLAYER);
    if (bytes.empty()) return state.SkipWithError("no player.glb under the asset root");
    for (auto _ : state) {
        tinygltf::TinyGLTF gltf;
        gltf.SetImageLoader(decode_with_ours, nullptr);
        tinygltf::Model model;
        std::string err, warn;
        if (!gltf.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size())))
            return state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(model.images.size());
    }
}
BENCHMARK(BM_PlayerGlbTinyGltfFloor)->Unit(benchmark::kMillisecond);

// The player's textures' chains, each image once with the role of its first slot.
std::vector<std::pair<std::uint32_t, loader::MipRole>> player_mip_list(const loader::Document& doc) {
    std::vector<std::pair<std::uint32_t, loader::MipRole>> list;
    const auto add = [&](const std::optional<std::uint32_t>& image, loader::MipRole role) {
        if (!image || *image >= doc.images.size()) return;
        for (const auto& [i, r] : list)
            if (i == *image) return;
        list.emplace_back(*image, role);
    };
    for (const loader::MaterialData& m : doc.materials) {
        add(m.base_color_image, loader::MipRole::Colour);
        add(m.emissive_image, loader::MipRole::Colour);
        add(m.normal_image, loader::MipRole::Normal);
        add(m.metallic_roughness_image, loader::MipRole::Data);
        add(m.occlusion_image, loader::MipRole::Data);
    }
    return list;
}

void BM_PlayerMips(benchmark::State& state) {
    auto doc = loader::parse_glb(file_bytes(PLAYER));
    if (!doc) return state.SkipWithError("no player.glb under the asset root");
    const auto list = player_mip_list(**doc);
    std::size_t done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<loader::ImageData> images;
        for (const auto& [i, role] : list) images.push_back((*doc)->images[i]);
        state.ResumeTiming();
        done = 0;
        for (std::size_t k = 0; k < images.size(); ++k) done += loader::add_mip_chain(images[k], list[k].second) ? 1 : 0;
        benchmark::DoNotOptimize(images.data());
    }
    state.counters["textures"] = static_cast<double>(list.size());
    state.counters["done"] = static_cast<double>(done);
}
BENCHMARK(BM_PlayerMips)->Unit(benchmark::kMillisecond);

// The floor of the mips: one copy of the same top levels.
void BM_PlayerMipsCopyFloor(benchmark::State& state) {
    auto doc = loader::parse_glb(file_bytes(PLAYER));
    if (!doc) return state.SkipWithError("no player.glb under the asset root");
    const auto list = player_mip_list(**doc);
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& [i, role] : list) {
            std::vector<std::uint8_t> copy((*doc)->images[i].data);
            n += copy.size();
            benchmark::DoNotOptimize(copy.data());
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_PlayerMipsCopyFloor)->Unit(benchmark::kMillisecond);

// 24 players and 96 deer instanced on the null back end, each playing its walk (the document's
// first clip when it has none) forever from its own phase.
struct Crowd {
    NullDevice device;
    Renderer renderer{device, empty_program_loader()};
    lit::LitRenderer lit{renderer, {256}};
    engine::App app;
    struct Playing {
        const animation::Clip* clip = nullptr;
        float phase = 0.0f;
    };
    std::vector<Playing> playing;
    bool ready = false;

    Crowd() {
        app.insert_resource(engine::TaskPools::create({1, 2, 1}));
        app.insert_resource(engine::Time{});
        app.add_plugin(loader::AssetLoaderPlugin{platform::asset_root()});
        app.insert_resource(loader::SceneRenderer{&renderer.assets(), [this](const lit::LitMaterial& m) { return lit.add_material(m); }});
        app.insert_resource(skinning::SkinningAssets{&renderer.assets()});
        engine::World& w = app.world();
        auto& loader = w.resource_mut<loader::AssetLoader>();
        const loader::SceneHandle player = loader.load_scene(PLAYER, 0), deer = loader.load_scene(DEER, 0);
        std::vector<engine::Entity> roots;
        for (int i = 0; i < 120; ++i) {
            hierarchy::Transform t;
            t.translation = {float(i % 12) * 3.0f, 64.0f, float(i / 12) * 3.0f};
            roots.push_back(w.spawn(loader::SceneRoot{i < 24 ? player : deer}, t, hierarchy::Visibility{true}));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto all_in = [&] {
            for (const engine::Entity r : roots)
                if (!w.has<loader::SceneInstance>(r)) return false;
            return true;
        };
        while (!all_in() && std::chrono::steady_clock::now() < deadline) {
            app.update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!all_in()) return;
        std::map<std::uint32_t, std::shared_ptr<animation::AnimationGraph>> graphs;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            const auto& root = *w.get<loader::SceneRoot>(roots[i]);
            const loader::Document* doc = w.resource<loader::AssetLoader>().document(root.scene.document);
            const auto& inst = *w.get<loader::SceneInstance>(roots[i]);
            if (doc == nullptr || doc->animations.empty() || doc->scenes.empty() || doc->scenes[0].roots.empty()) return;
            auto& graph = graphs[root.scene.document.index];
            if (!graph) {
                graph = std::make_shared<animation::AnimationGraph>();
                for (const auto& clip : doc->animations) (void)graph->add_clip(clip);
            }
            animation::NodeIndex walk = 0;
            for (animation::NodeIndex n = 0; n < graph->size(); ++n)
                if (graph->clip(n)->name == "Walk" || graph->clip(n)->name == "walk") walk = n;
            const engine::Entity p = inst.nodes[doc->scenes[0].roots.front()];
            auto* player = w.get_mut<animation::AnimationPlayer>(p);
            if (player == nullptr) return;
            const float phase = graph->clip(walk)->duration * float(i) / 120.0f;
            player->play(walk).set_repeat(animation::Repeat::Forever).seek_to(phase);
            w.insert(p, animation::AnimationGraphRef{graph});
            playing.push_back({graph->clip(walk), phase});
        }
        ready = true;
    }
};

// One app frame of ours: the clips advanced and sampled into the node transforms, the node tree
// (and its visibility) propagated and every skinned instance's joint matrices written; the
// loader's poll and scene spawn find nothing to do.
void BM_Animate24Players96Deer(benchmark::State& state) {
    Crowd crowd;
    if (!crowd.ready) return state.SkipWithError("the player and deer models did not load");
    engine::World& w = crowd.app.world();
    for (auto _ : state) {
        w.resource_mut<engine::Time>().advance(std::chrono::microseconds(16667));
        crowd.app.update();
    }
}
BENCHMARK(BM_Animate24Players96Deer)->Unit(benchmark::kMillisecond);

// The evaluation alone: the clips advanced and each target's pose blended and written where it
// moved, without the propagation and the joints; the part the bare loop below compares with.
void BM_EvaluateClips24Players96Deer(benchmark::State& state) {
    Crowd crowd;
    if (!crowd.ready) return state.SkipWithError("the player and deer models did not load");
    engine::World& w = crowd.app.world();
    for (auto _ : state) {
        w.resource_mut<engine::Time>().advance(std::chrono::microseconds(16667));
        animation::advance_animations(w);
        animation::animate_targets(w);
    }
}
BENCHMARK(BM_EvaluateClips24Players96Deer)->Unit(benchmark::kMillisecond);

// The floor: every curve of the same clips sampled at each instance's time, nothing written.
void BM_BareKeyframeLoopFloor(benchmark::State& state) {
    Crowd crowd;
    if (!crowd.ready) return state.SkipWithError("the player and deer models did not load");
    float t = 0.0f;
    glm::vec4 sum(0.0f);
    for (auto _ : state) {
        t += 0.016667f;
        for (const Crowd::Playing& p : crowd.playing) {
            const float d = std::max(p.clip->duration, 1e-3f);
            const float at = std::fmod(p.phase + t, d);
            for (const animation::Curve& c : p.clip->curves) sum += animation::sample(c, at);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BareKeyframeLoopFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace renderer
