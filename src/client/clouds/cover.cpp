/*
 * Decides each update how clouded the sky is and which texture shows it, from a fixed value, the
 * weather or the wind's seed. Startup makes a one-texel image; later the weather's texture may
 * take its place while the seed image waits in CoverField::pending. Pending is therefore set
 * exactly while CloudCover shows a texture owned by the weather, and the functions that drop
 * textures depend on that. A background task computes the seed's cover, and the result is copied
 * to visuals::SkyCover after Update.
 */
#include "client/clouds/cover.hpp"

#include <algorithm>
#include <cmath>

#include "client/clouds/plugin.hpp"
#include "client/clouds/upload.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/weather/textures.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "engine/conditions.hpp"
#include "engine/fatal.hpp"
#include "game/mirror/weather_view.hpp"

namespace client::clouds {

namespace {

// The MeshAssets resource has to exist already; a null pointer inside it ends the program here
// rather than at some later use.
renderer::RenderAssets& image_assets(engine::World& w) {
    renderer::RenderAssets* assets = w.resource<render::MeshAssets>().assets;
    if (assets == nullptr) engine::fatal("client::clouds: the image assets do not exist");
    return *assets;
}

renderer::TextureId add_cover_image(renderer::RenderAssets& assets, const CoverImage& image) {
    CloudImage img;
    img.width = img.height = image.size;
    img.data = image.bytes;
    img.mip = FilterMode::Nearest;
    return assets.add_texture(texture_data_of(std::move(img)));
}

// The parked seed image back in the cover, the weather frame dropped, the seed's depth.
void leave_weather(engine::World& w) {
    // A filled pending means that cover.image is the weather's texture. It is replaced without
    // being dropped, because it is not this module's to free.
    auto& field = w.resource_mut<CoverField>();
    if (field.pending) {
        auto& cover = w.resource_mut<CloudCover>();
        cover.image = *field.pending;
        field.pending.reset();
    }
    // Here and below, the value is compared through read access first, so resource_mut is called
    // only when something really differs.
    if (w.resource<CoverFrame>().valid) w.resource_mut<CoverFrame>().valid = false;
    if (w.resource<CloudTau>().value != SEED_TAU) w.resource_mut<CloudTau>().value = SEED_TAU;
}

// Keeps the weather and seed systems from running while a fixed cover exists, so they cannot
// overwrite what apply_fixed_cover set.
bool no_fixed_cover(engine::World& w) { return !w.has_resource<FixedCloudCover>(); }

}  // namespace

// For example 0.45 * 255 = 114.75 rounds to 115, which is START_COVER_BYTE.
std::uint8_t cover_byte(float c) { return static_cast<std::uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f)); }

// Drops the image now in the cover, so it must not be called while that is the weather's texture;
// apply_fixed_cover calls leave_weather first for this reason. A cover without an image yet is
// accepted.
void make_cover_image(CloudCover& cover, renderer::RenderAssets& assets, float c) {
    if (cover.image.valid()) assets.drop_texture(cover.image);
    cover.image = add_cover_image(assets, CoverImage{{cover_byte(c)}, 0, 1});
    cover.cover = c;
}

// The texture is read as 64 x 64 cells of 500 m with four bytes each, and camera.y is the world's
// z. With origin 0 and the camera at x = 10000 the reach runs from 7452 to 12548, so columns 14 to
// 25 are read. Beyond the texture the bounds clamp to its edge, so a distant camera still reads
// the edge cells.
std::uint8_t weather_cover_near(std::span<const std::uint8_t> texture, glm::vec2 origin, glm::vec2 camera) {
    const auto bound = [](float v) { return static_cast<int>(std::clamp(std::floor(v / 500.0f), 0.0f, 63.0f)); };
    const int x0 = bound(camera.x - WEATHER_REACH_M - origin.x), x1 = bound(camera.x + WEATHER_REACH_M - origin.x);
    const int z0 = bound(camera.y - WEATHER_REACH_M - origin.y), z1 = bound(camera.y + WEATHER_REACH_M - origin.y);
    bool any = false;
    std::uint8_t n = 0;
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x) {
            // A row is 64 * 4 = 256 bytes, so the cell at x = 2, z = 1 starts at byte 264. Data
            // that ends early counts as 255, the highest cover, not as clear sky.
            const std::size_t at = std::size_t(z) * 256 + std::size_t(x) * 4;
            n = std::max<std::uint8_t>(n, at < texture.size() ? texture[at] : 255);
            any = true;
        }
    return any ? n : 255;
}

bool clouds_enabled(engine::World& w) {
    const auto* s = w.get_resource<visuals::FeatureSwitches>();
    return !s || s->is_on(visuals::Feature::Clouds);
}

void create_cloud_cover(engine::World& w) {
    renderer::RenderAssets& assets = image_assets(w);
    CloudCover cover;
    cover.image = add_cover_image(assets, CoverImage{{START_COVER_BYTE}, 0, 1});
    cover.cover = START_COVER;
    w.insert_resource(cover);
}

void clear_cloud_cover(engine::World& w) { make_cover_image(w.resource_mut<CloudCover>(), image_assets(w), 0.0f); }

// The parked seed image has to be back in the cover before make_cover_image drops what it finds
// there.
void apply_fixed_cover(engine::World& w) {
    const float c = w.resource<FixedCloudCover>().value;
    leave_weather(w);
    make_cover_image(w.resource_mut<CloudCover>(), image_assets(w), c);
}

void follow_weather_cover(engine::World& w) {
    const auto* weather = w.get_resource<weather::Weather>();
    const auto* textures = w.get_resource<weather::textures::WeatherTextures>();
    const auto* view = w.get_resource<game::mirror::WeatherView>();
    const auto* switches = w.get_resource<visuals::FeatureSwitches>();
    const auto cam = visuals::game_camera(w);
    const auto* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    const renderer::RenderAssets& assets = image_assets(w);
    const auto* image = textures ? assets.texture(textures->image) : nullptr;
    // Every input has to be there, including bytes in the texture's first upload, which are read
    // on the CPU below. One missing input selects the seed's cover.
    bool weather_path = weather && textures && (!switches || switches->is_on(visuals::Feature::Weather)) && eye && view &&
                        image && !image->value.uploads.empty();
    // Separate from the test above because it reads the camera's position, which needs a non-null
    // eye.
    if (weather_path) {
        const glm::vec3 p = eye->translation;
        weather_path = view->holds_tile(game::mirror::weather_tile_of(p.x), game::mirror::weather_tile_of(p.z));
    }

    float target = 0.0f, tau = SEED_TAU;
    if (weather_path) {
        const glm::vec3 p = eye->translation;
        const std::uint8_t n = weather_cover_near(image->value.uploads[0].bytes, textures->origin, {p.x, p.z});
        auto& field = w.resource_mut<CoverField>();
        // The swap happens once, on entering the weather. Repeated, it would park the weather's
        // own texture and lose the handle of the seed image.
        if (!field.pending) {
            auto& cover = w.resource_mut<CloudCover>();
            field.pending = cover.image;
            cover.image = textures->image;
        }
        // Two covers are kept apart: CoverFrame gets the largest value near the camera, while
        // CloudCover gets the weather's value at the camera itself.
        const float nearby = static_cast<float>(n) / 255.0f;
        const CoverFrame& frame = w.resource<CoverFrame>();
        if (!frame.valid || frame.origin != textures->origin || frame.cover != nearby)
            w.resource_mut<CoverFrame>() = CoverFrame{true, textures->origin, nearby};
        target = std::clamp(weather->at_camera.cover, 0.0f, 1.0f);
        tau = weather->tau_smoothed;
    } else {
        leave_weather(w);
        const auto& field = w.resource<CoverField>();
        // Until a first seed result exists the cover number stays as it was, though leave_weather
        // has already restored the image and the depth.
        if (!w.has_resource<wind::Wind>() || !field.result) return;
        target = static_cast<float>(field.result->bytes.at(0)) / 255.0f;
    }
    if (w.resource<CloudCover>().cover != target) w.resource_mut<CloudCover>().cover = target;
    if (w.resource<CloudTau>().value != tau) w.resource_mut<CloudTau>().value = tau;
}

// Keeps at most one task in flight. The result carries the seed it was computed from, so a wind
// seed that changed meanwhile is caught by the comparison on a later update.
void run_cover_task(engine::World& w) {
    const auto* wind = w.get_resource<wind::Wind>();
    if (!wind) return;
    auto& field = w.resource_mut<CoverField>();
    if (field.task.valid()) {
        auto done = field.task.poll();
        if (!done) return;
        renderer::RenderAssets& assets = image_assets(w);
        // Copies the bytes out of the result, which is moved into the field only afterwards.
        const renderer::TextureId made = add_cover_image(assets, *done);
        auto& cover = w.resource_mut<CloudCover>();
        // The weather texture keeps being shown while it holds the cover; the parked seed image is replaced.
        renderer::TextureId& slot = field.pending ? *field.pending : cover.image;
        if (slot.valid()) assets.drop_texture(slot);
        slot = made;
        field.result = std::move(*done);
        return;
    }
    if (!field.result || field.result->seed != wind->seed) {
        // The seed is copied so that the task does not reach into the world from another thread.
        const std::uint32_t seed = wind->seed;
        field.task = w.resource_mut<engine::TaskPools>().async_compute.spawn(
            [seed] { return CoverImage{{base_cover_byte(seed)}, seed, 1}; });
    }
}

// Does nothing until both the cover and its depth exist, and writes only when the pair has
// changed.
void publish_sky_cover(engine::World& w) {
    const auto* cover = w.get_resource<CloudCover>();
    const auto* tau = w.get_resource<CloudTau>();
    if (cover == nullptr || tau == nullptr) return;
    const visuals::SkyCover now{cover->cover, tau->value};
    if (!(w.resource<visuals::SkyCover>() == now)) w.resource_mut<visuals::SkyCover>() = now;
}

void CoverPlugin::build(engine::App& app) const {
    using engine::system;
    // A SkyCover that is already there is kept, so adding this plugin later does not reset it.
    if (!app.world().has_resource<visuals::SkyCover>()) app.insert_resource(visuals::SkyCover{});
    // After this frame's cover, for the lights balanced under it.
    app.add_systems(engine::PostUpdate, system("client::clouds::publish_sky_cover", publish_sky_cover));
    app.insert_resource(CoverField{});
    app.insert_resource(CoverFrame{});
    app.insert_resource(CloudTau{});
    // Chained because clearing needs the CloudCover resource that the first system inserts. With
    // clouds switched off at start, the 0.45 image is at once replaced by one of 0.
    app.add_systems(engine::Startup, engine::chain(system("client::clouds::create_cloud_cover", create_cloud_cover),
                                                   system("client::clouds::clear_cloud_cover", clear_cloud_cover)
                                                       .run_if([](engine::World& w) { return !clouds_enabled(w); })));
    app.add_systems(engine::Update, system("client::clouds::apply_fixed_cover", apply_fixed_cover)
                                        .in_set(CLOUD_SYSTEMS)
                                        .run_if(engine::resource_changed<FixedCloudCover>()));
    // Following comes before the task, so after a new seed result the image changes first and the
    // cover number one update later.
    app.add_systems(engine::Update, engine::chain(system("client::clouds::follow_weather_cover", follow_weather_cover)
                                                      .after_if_present(weather::WEATHER_SYSTEMS),
                                                  system("client::clouds::run_cover_task", run_cover_task))
                                        .in_set(CLOUD_SYSTEMS)
                                        .run_if(no_fixed_cover)
                                        .run_if(clouds_enabled));
}

}  // namespace client::clouds
