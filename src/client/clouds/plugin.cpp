/*
 * Ties the cloud field to the engine's schedule. Start-up fills the image slots with placeholders;
 * each Update then starts or polls the map build and afterwards refreshes the shader parameters,
 * and PostUpdate reports the time spent. CloudMapTask and CloudImages carry the state between
 * these steps: the task's ready flag holds the parameters back until the first maps are in, and
 * its seed is compared with the wind's to decide on a rebuild.
 */
#include "client/clouds/plugin.hpp"

#include <vector>

#include "client/spans/frame_spans.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/render.hpp"
#include "client/clouds/shadow.hpp"
#include "client/clouds/upload.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/visuals/sun.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/weather.hpp"
#include "client/wind/wind.hpp"
#include "engine/fatal.hpp"

namespace client::clouds {

namespace {

renderer::RenderAssets& image_assets(engine::World& w) {
    renderer::RenderAssets* assets = w.resource<render::MeshAssets>().assets;
    if (assets == nullptr) engine::fatal("client::clouds: the image assets do not exist");
    return *assets;
}

// The detail and fine slots hold volumes, so their placeholders are flagged as 3-D and the other
// map slots' are not.
renderer::TextureId placeholder(renderer::RenderAssets& assets, bool three_d) {
    CloudImage img = byte_image(0);
    img.three_d = three_d;
    img.mip = FilterMode::Nearest;
    return assets.add_texture(texture_data_of(std::move(img)));
}

renderer::TextureId white_shadow(renderer::RenderAssets& assets) {
    renderer::TextureData data;
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, 1, 1, 1, 1};
    data.uploads.push_back({0, 0, {255, 255, 255, 255}});
    data.render_only = true;
    return assets.add_texture(std::move(data));
}

}  // namespace

// Each call makes a new counter at zero. Copies of a record share its cell, while a separately
// constructed record counts on its own.
SharedCell make_cell() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

CloudValues cloud_values_of(const engine::World& w) {
    const auto* live = w.get_resource<visuals::LiveVisuals>();
    const visuals::GraphicsSettings g = live ? live->live : visuals::GraphicsSettings{};
    // Filled by position: march divisor, quality, then shadow resolution, so the order must follow
    // CloudValues.
    return {g.cloud_a, g.cloud_b, g.cloud_c};
}

void create_cloud_images(engine::World& w, const CloudDrawRecord& record, std::optional<CloudValues> given) {
    // With the clouds off neither resource is inserted, and that absence makes run_cloud_map_task
    // and update_cloud_params return early.
    if (!clouds_enabled(w)) return;
    const CloudValues values = given.value_or(cloud_values_of(w));
    renderer::RenderAssets& assets = image_assets(w);
    CloudImages images;
    images.detail = placeholder(assets, true);
    images.large = placeholder(assets, false);
    images.medium = placeholder(assets, false);
    images.large_occupancy = placeholder(assets, false);
    images.medium_occupancy = placeholder(assets, false);
    images.kinds = placeholder(assets, false);
    images.fine = placeholder(assets, true);
    // The shadow slot starts as one white texel and is not among the seven that a finished map
    // build replaces.
    images.shadow = white_shadow(assets);
    images.values = values;
    w.commands().insert_resource(std::move(images));
    CloudMapTask task;
    task.draw_record = record;
    task.values = values;
    w.commands().insert_resource(std::move(task));
}

// Called every Update, it does one of three things: polls a running build, installs a finished
// one, or starts a new one. It never waits, so an unfinished build costs only the poll.
void run_cloud_map_task(engine::World& w) {
    if (!w.has_resource<CloudMapTask>() || !w.has_resource<CloudImages>()) return;
    const std::uint32_t seed = w.resource<wind::Wind>().seed;
    auto& task = w.resource_mut<CloudMapTask>();
    // No second build starts while one is pending. If the wind's seed changes meanwhile, the
    // finished images still go in under their own seed, and the comparison at the end finds the
    // difference on a later run.
    if (task.task.valid()) {
        auto done = task.task.poll();
        if (!done) return;
        task.ready = 1;
        task.seed = done->seed;
        auto& images = w.resource_mut<CloudImages>();
        images.seed = done->seed;
        renderer::RenderAssets& assets = image_assets(w);
        // This order must match the indices build_map_images fills, since images are paired with
        // slots by number alone. A swapped pair would put, say, the kinds map where the detail
        // volume belongs.
        renderer::TextureId* slots[7] = {&images.large_occupancy, &images.medium_occupancy, &images.large, &images.medium,
                                         &images.kinds,           &images.detail,           &images.fine};
        // All seven old textures are dropped and replaced within this one call, so no frame mixes
        // maps of two seeds.
        for (renderer::TextureId* slot : slots) assets.drop_texture(*slot);
        for (std::size_t i = 0; i < 7; ++i) *slots[i] = assets.add_texture(texture_data_of(std::move(done->images[i])));
        return;
    }
    // The ready test is needed because task.seed starts at 0, which may also be the wind's seed;
    // without it, seed 0 would never be built. The lambda holds its own copy of the seed, so the
    // worker does not touch the world.
    if (task.ready == 0 || task.seed != seed)
        task.task = w.resource_mut<engine::TaskPools>().async_compute.spawn([seed] { return build_map_images(seed); });
}

// The sun is listed first even when it is below the horizon, because compute_cloud_params skips
// such lights itself.
std::vector<ParamLight> lit_scene_param_lights(const render::LitSceneLight& light) {
    std::vector<ParamLight> out{{light.sun.color, light.sun.illuminance, false}};
    if (light.moon) out.push_back({light.moon->color, light.moon->illuminance, true});
    return out;
}

void update_cloud_params(engine::World& w) {
    const CloudStyle style = w.resource<CloudStyle>();
    const wind::Wind& wind = w.resource<wind::Wind>();
    const CloudCover& cover = w.resource<CloudCover>();
    const visuals::SunAngles& sun = w.resource<visuals::SunAngles>();
    const auto* task = w.get_resource<CloudMapTask>();
    const auto cam = visuals::game_camera(w);
    const auto* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    // Without a finished map or a camera transform the parameters keep their last value, which is
    // all zeros before the first maps.
    if (!task || task->ready == 0 || !eye) return;

    std::vector<ParamLight> lights;
    w.query<const visuals::DirectionalLightC>().each([&](engine::Entity e, const visuals::DirectionalLightC& l) {
        lights.push_back({l.light.color, l.light.illuminance, w.get<visuals::Moon>(e) != nullptr});
    });
    // A lit scene has no light entities: it lights its view from the Sun resource at draw time.
    if (const auto* scene_sun = w.get_resource<render::Sun>(); lights.empty() && scene_sun)
        lights = lit_scene_param_lights(
            render::lit_scene_light(*scene_sun, render::LitView{}, eye->translation.y, render::scene_sky(w)));
    ParamInputs in;
    in.azimuth_deg = sun.azimuth_deg;
    in.elevation_deg = sun.elevation_deg;
    const auto* share = w.get_resource<visuals::SunSkyShare>();
    in.sky_share = share ? share->value : 1.0f;
    // This is a span over the local vector, which must stay alive and unchanged until
    // compute_cloud_params returns.
    in.lights = lights;
    in.camera = glm::dvec3(eye->translation);
    in.time = wind.time;
    in.seed = wind.seed;
    in.style = style;
    in.quality = task->values.quality;
    in.cover = cover.cover;
    if (const auto* frame = w.get_resource<CoverFrame>(); frame && frame->valid) {
        in.weather_origin = frame->origin;
        in.weather_cover = frame->cover;
    }
    // This frame's weather: the clouds are sorted after its sample.
    if (const auto* weather = w.get_resource<weather::Weather>(); weather && weather::weather_enabled(w))
        in.rain_streak = weather::rain_streak(weather->at_camera.rain);
    const CloudParams p = compute_cloud_params(in);
    // Compares through the read-only access first, so an unchanged block is never written.
    if (!(w.resource<CloudParams>() == p)) w.resource_mut<CloudParams>() = p;
}

void publish_cloud_span(engine::World& w) {
    // Reading and clearing in one atomic step means time added at the same moment counts towards
    // the next report instead of being lost. The total is cleared even when there are no frame
    // spans to receive it.
    const std::uint64_t n = w.resource<CloudSpanTotal>().cell->exchange(0, std::memory_order_acq_rel);
    // Splits the total into whole seconds and a remainder: 1,500,000,000 becomes 1 s and
    // 500,000,000 ns.
    if (auto* spans = w.get_resource_mut<client::spans::FrameSpans>())
        spans->spans[client::spans::SPAN_CLOUDS] = std::chrono::seconds(n / 1'000'000'000) + std::chrono::nanoseconds(n % 1'000'000'000);
}

void PanoramaPlugin::build(engine::App& app) const {
    // The system captures copies, so it does not depend on the plugin object living until
    // start-up; the copied record still points at the same cell.
    app.add_systems(engine::Startup, engine::system("client::clouds::create_cloud_images",
                                                    [record = draw_record, values = values](engine::World& w) {
                                                        create_cloud_images(w, record, values);
                                                    }));
}

void UniformsPlugin::build(engine::App& app) const {
    using engine::system;
    // A block inserted earlier is kept. The chain below runs the map task first, so parameters can
    // be computed in the same Update that sets ready.
    if (!app.world().has_resource<CloudParams>()) app.insert_resource(CloudParams{});
    app.add_systems(engine::Update, engine::chain(system("client::clouds::run_cloud_map_task", run_cloud_map_task),
                                                  system("client::clouds::update_cloud_params", update_cloud_params)
                                                      .after_if_present(weather::WEATHER_SYSTEMS))
                                        .in_set(CLOUD_SYSTEMS));
}

// Takes the key light already chosen for the clouds rather than choosing again, so both agree. It
// passes on whatever CloudParams holds when it runs, hence last frame's light if called before
// update_cloud_params.
void share_cloud_light(engine::World& w) {
    const auto* p = w.get_resource<CloudParams>();
    if (p == nullptr || !w.has_resource<weather::far::FarLight>()) return;
    const weather::far::FarLight light{p->light_dir, p->light_color, p->sky_ambient, p->fine_wind.z};
    if (!(w.resource<weather::far::FarLight>() == light)) w.resource_mut<weather::far::FarLight>() = light;
}

void CloudsPlugin::build(engine::App& app) const {
    const CloudDrawRecord draw_record;
    app.insert_resource(ShadowPassProgress{});
    // A style chosen before the plugin is added wins over the default.
    if (!app.world().has_resource<CloudStyle>()) app.insert_resource(CloudStyle::Smooth);
    app.add_plugin(CoverPlugin{});
    app.add_plugin(PanoramaPlugin{draw_record, values});
    app.add_plugin(UniformsPlugin{});
    app.add_plugin(ShadowPlugin{});
    app.add_plugin(CloudsRenderPlugin{});
    // The timer and the resource must share this one cell: the timed systems add to it and
    // publish_cloud_span drains it. A second CloudSpanTotal would bring its own cell and report
    // zero.
    const CloudSpanTotal total;
    engine::time_set_systems(&app.schedule(engine::Update), CLOUD_SYSTEMS, total.cell);
    app.insert_resource(total);
    if (!app.world().has_resource<client::spans::FrameSpans>()) app.init_resource<client::spans::FrameSpans>();
    app.add_systems(engine::PostUpdate, engine::system("client::clouds::publish_cloud_span", publish_cloud_span));
}

}  // namespace client::clouds
