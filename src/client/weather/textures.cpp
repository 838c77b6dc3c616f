/*
 * Keeps a texture of the weather around the camera: cover, optical depth, rain and storm anvil,
 * one byte each per texel. Start-up adds a zeroed texture, and a per-frame system then refreshes
 * it through at most one background task at a time. The task works on its own copy of the weather
 * view; the system later swaps the finished bytes into the asset store and records their origin
 * and tick.
 */
#include "client/weather/textures.hpp"

#include <algorithm>
#include <cmath>

#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/weather/weather.hpp"
#include "engine/time.hpp"
#include "weather/grid.hpp"
#include "weather/sample.hpp"

namespace client::weather::textures {

namespace {

// NaN must be removed before the call: the clamp lets it through and the cast of it is undefined.
// Infinities end at 0 or 255.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// The span points into the view's own storage, so it must not outlive the view; a step without a
// record gives an empty one.
std::span<const ::weather::PackedStorm> storms_of_step(const game::mirror::WeatherView& view, std::uint32_t step) {
    for (const auto& r : view.storms)
        if (r.step == step) return r.storms;
    return {};
}

}  // namespace

std::array<std::uint8_t, 4> texel_bytes(float cover, float tau, float rain, float anvil) {
    // NaN counts as nothing in every channel.
    const auto finite = [](float v) { return std::isnan(v) ? 0.0f : v; };
    // Optical depth is stored as a logarithm and rain as a square root, which leaves more steps
    // for small values; a reader must undo both. Depth 15 gives 4 / 12 * 255 = 85 and is full at
    // 4095; rain 4 gives 2 * 16 = 32 and is full near 254.
    return {byte_of(finite(cover) * 255.0f), byte_of(std::log2(std::max(finite(tau), 0.0f) + 1.0f) / 12.0f * 255.0f),
            byte_of(std::sqrt(std::max(finite(rain), 0.0f)) * 16.0f), byte_of(std::clamp(finite(anvil), 0.0f, 1.0f) * 255.0f)};
}

float anvil_cover(const game::mirror::WeatherView& view, float x, float z, std::uint64_t tick) {
    const std::uint32_t k = ::weather::step_of_tick(tick);
    if (k == ::weather::NO_STEP) return 0.0f;
    // Each storm of this step is paired by id with its state in the next one, and `f` says how far
    // between the two the tick lies.
    const auto current = storms_of_step(view, k);
    const auto next = storms_of_step(view, k + 1);
    const float f = ::weather::fraction_of_tick(tick);
    const float s = static_cast<float>(tick % ::weather::TICKS_PER_STEP) / 64.0f;
    float out = 0.0f;
    for (const ::weather::PackedStorm& st : current) {
        // The storm's own cloud over an empty sky is its anvil cover.
        ::weather::W alone{};
        float rain = 0.0f;
        ::weather::overlay_storm(alone, rain, st, ::weather::find_storm_by_id(next, st.id), f, s, x, z);
        // Each storm starts from a fresh sky, so overlapping anvils give the largest cover, not a
        // sum.
        if (alone.cover > out) out = alone.cover;
    }
    return out;
}

glm::vec2 texture_origin(float x, float z) {
    // Snapped to whole texels, so texel centres keep their world positions as the camera moves and
    // the picture does not crawl. The vector's y holds world z.
    return {TEXEL_M * std::floor(x / TEXEL_M) - 16000.0f, TEXEL_M * std::floor(z / TEXEL_M) - 16000.0f};
}

BuiltTexture build_weather_texture(std::vector<std::uint8_t> buffer, const game::mirror::WeatherView& view,
                                   std::uint64_t tick, glm::vec2 origin) {
    // A recycled buffer may hold an older picture; the loop overwrites every texel.
    buffer.resize(BYTES);
    for (std::uint32_t n = 0; n < SIDE * SIDE; ++n) {
        const std::uint32_t i = n % SIDE, j = n / SIDE;
        // Sampled at the texel's centre, hence the half; x runs fastest, then z.
        const float x = origin.x + (static_cast<float>(i) + 0.5f) * TEXEL_M;
        const float z = origin.y + (static_cast<float>(j) + 0.5f) * TEXEL_M;
        const ::weather::W s = view.weather_at(x, z, tick);
        const auto b = texel_bytes(s.cover, s.tau, s.rain, anvil_cover(view, x, z, tick));
        std::copy(b.begin(), b.end(), buffer.begin() + 4 * n);
    }
    return {std::move(buffer), origin, tick};
}

renderer::TextureData weather_texture_data() {
    renderer::TextureData data;
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, SIDE, SIDE, 1, 1};
    data.uploads.push_back({0, 0, std::vector<std::uint8_t>(BYTES, 0)});
    return data;
}

renderer::SamplerDesc weather_texture_sampler() {
    renderer::SamplerDesc s;
    // Positions beyond the border read the edge texel instead of wrapping to the opposite side.
    s.wrap = renderer::Wrap::ClampToEdge;
    return s;
}

void create_weather_textures(engine::World& w) {
    // The image store exists from pre-start-up on wherever something draws; without one (a
    // headless app) there is no texture and the clouds keep the seed's cover.
    const auto* stores = w.get_resource<render::MeshAssets>();
    renderer::RenderAssets* assets = stores ? stores->assets : nullptr;
    if (assets == nullptr) return;
    WeatherTextures t;
    t.image = assets->add_texture(weather_texture_data());
    w.insert_resource(t);
    w.insert_resource(Rebuild{});
}

void rebuild_weather_textures(engine::World& w) {
    // Inserted together with WeatherTextures, so past this test both are there.
    if (!w.has_resource<Rebuild>()) return;
    auto& rb = w.resource_mut<Rebuild>();
    // While a build runs nothing else happens here; a camera move or a new step in the meantime is
    // looked at once it has finished.
    if (rb.task.valid()) {
        auto done = rb.task.poll();
        if (!done) return;
        auto& tex = w.resource_mut<WeatherTextures>();
        const auto* stores = w.get_resource<render::MeshAssets>();
        renderer::RenderAssets* assets = stores ? stores->assets : nullptr;
        if (const auto* current = assets ? assets->texture(tex.image) : nullptr) {
            renderer::TextureData data = current->value;
            // The replaced bytes become the next build's buffer, which saves an allocation.
            if (!data.uploads.empty()) rb.spare.swap(data.uploads[0].bytes);
            data.uploads.assign(1, {0, 0, std::move(done->bytes)});
            if (!assets->set_texture(tex.image, std::move(data))) rb.spare.clear();
        }
        // Changed only when a build is done, so they never run ahead of the picture.
        tex.origin = done->origin;
        tex.tick = done->tick;
    }
    const auto cam = visuals::game_camera(w);
    const auto* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    if (!eye) return;
    const auto* weather = w.get_resource<Weather>();
    const std::uint64_t tick = weather ? weather->tick : 0;
    const std::uint32_t step = ::weather::step_of_tick(tick);
    const glm::vec2 at{eye->translation.x, eye->translation.z};
    const double now = w.resource<engine::Time>().elapsed_secs();
    // Four reasons to build: none yet, two seconds since the last start, more than 2000 m moved,
    // or a new step. After 0.5 s and 2100 m it builds; after 1.9 s and 100 m within the same step
    // it does not.
    if (rb.built && now - rb.started < 2.0 && glm::distance(at, rb.last) <= 2000.0f && step == rb.step) return;
    const auto* view = w.get_resource<game::mirror::WeatherView>();
    auto* pools = w.get_resource_mut<engine::TaskPools>();
    // An app without task pools (a bare test app) builds no texture.
    if (!view || !pools) return;
    // Noted only once a build can really start, so a frame without a view or pools is tried again
    // on the next.
    rb.built = true;
    rb.last = at;
    rb.started = now;
    rb.step = step;
    // The task owns everything it uses and never touches the world, which may change while it
    // runs.
    rb.task = pools->async_compute.spawn([buffer = std::exchange(rb.spare, {}), view = *view, tick, origin = texture_origin(at.x, at.y)]() mutable {
        return build_weather_texture(std::move(buffer), view, tick, origin);
    });
}

void add_weather_texture_systems(engine::App& app) {
    // Update runs after the weather sample, so the rebuild sees this frame's tick.
    app.add_systems(engine::Startup, engine::system("client::weather::create_weather_textures", create_weather_textures));
    app.add_systems(engine::Update, engine::system("client::weather::rebuild_weather_textures", rebuild_weather_textures)
                                        .in_set(WEATHER_SYSTEMS)
                                        .after("client::weather::sample_weather"));
}

}  // namespace client::weather::textures
