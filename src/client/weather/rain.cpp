#include "client/weather/rain.hpp"

#include <cmath>
#include <cstring>
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/sun.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/weather.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "renderer/camera.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/renderer.hpp"

namespace client::weather::rain {
namespace {

constexpr std::uint32_t OCCLUSION_UNIT = 8;
constexpr std::uint32_t RAIN_BINDING = 3;  // the material block's binding point

std::uint32_t saturating_count(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r > 4294967040.0f) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

void put(std::array<std::uint8_t, RAIN_BLOCK_BYTES>& out, std::size_t at, const void* p, std::size_t n) {
    std::memcpy(out.data() + at, p, n);
}

// What the pass draws, handed over at the end of the frame's update.
struct RainFrame {
    RainDraw draw;
    std::optional<renderer::TextureId> occlusion;
    glm::ivec2 origin{0};
};
struct RainShared {
    std::shared_ptr<RainFrame> frame = std::make_shared<RainFrame>();
};

struct RainGpu {
    renderer::BufferHandle uniforms;
    renderer::SamplerHandle nearest;
};

renderer::PipelineDesc rain_pipeline() { return renderer::premultiplied_overlay("weather/rain.vert", "weather/rain.frag"); }

void collect_rain(engine::World& w) {
    RainFrame& f = *w.resource<RainShared>().frame;
    f.draw = w.resource<RainDraw>();
    const auto* map = w.get_resource<occlusion::RainOcclusion>();
    f.occlusion = map ? std::optional(map->image) : std::nullopt;
    f.origin = map ? map->origin : glm::ivec2(0);
}

void run_rain(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, const RainFrame& f, RainGpu& gpu) {
    if (f.draw.drops + f.draw.splashes == 0 || !f.occlusion) return;
    const renderer::PipelineState* state = ctx.renderer.pipelines().state(std::string(RAIN_PIPELINE));
    if (state == nullptr || !lit.prepass(ctx.camera_index)) return;
    const renderer::TextureHandle map = ctx.renderer.texture_of(*f.occlusion);
    if (!map.valid()) return;
    renderer::Device& dev = ctx.device;
    RainView view;
    view.projection = renderer::projection_matrix(ctx.camera.projection);
    view.rotation = glm::mat3_cast(ctx.camera.pose.rotation);
    view.camera = ctx.camera.pose.position;
    view.viewport = {0, 0, ctx.camera.width, ctx.camera.height};
    view.target = {ctx.camera.width, ctx.camera.height};
    view.occlusion_origin = f.origin;
    const auto block = rain_block(f.draw, view);
    if (!gpu.uniforms.valid()) gpu.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, RAIN_BLOCK_BYTES, true}, {});
    if (!gpu.nearest.valid()) {
        renderer::SamplerDesc s;
        s.min = s.mag = s.mip = renderer::Filter::Nearest;
        s.mipmapped = false;
        s.wrap = renderer::Wrap::ClampToEdge;
        gpu.nearest = dev.create_sampler(s);
    }
    dev.update_buffer(gpu.uniforms, 0, block);
    // Back in the camera's lit target, its depth tested, after the transparent items.
    lit.resume(ctx);
    dev.set_pipeline(*state);
    dev.bind_uniform_buffer(RAIN_BINDING, gpu.uniforms, 0, RAIN_BLOCK_BYTES);
    dev.bind_texture(OCCLUSION_UNIT, map, gpu.nearest);
    dev.draw_procedural(6 * (f.draw.drops + f.draw.splashes));
    dev.end_pass();
}

}  // namespace

RainQuality rain_quality_row(std::uint32_t tier) {
    switch (tier) {
        case 0: return {4000, 20.0f, 0, true};
        case 2: return {24000, 40.0f, 600, false};
        default: return {12000, 30.0f, 300, false};
    }
}

std::uint32_t rain_tier_of(std::string_view preset, std::uint32_t custom_level) {
    if (preset == "low") return 0;
    if (preset == "high") return 2;
    if (preset == "custom") return custom_level == 0 ? 0 : custom_level == 2 ? 2 : 1;
    return 1;
}

bool same_draw(const RainDraw& a, const RainDraw& b) {
    return a.drops == b.drops && a.splashes == b.splashes && a.fall_speed == b.fall_speed && a.streak == b.streak &&
           a.slant == b.slant && a.radius == b.radius && a.light == b.light && a.time == b.time && a.half_res == b.half_res;
}

RainDraw rain_draw_of(float rain, const std::optional<glm::vec3>& wind, const RainQuality& q, float sun_elevation_deg,
                      float cover, float tau, float time) {
    const float rate = std::max(rain, 0.0f);
    const float n = rate * 0.125f;
    RainDraw d;
    d.drops = saturating_count(std::min(std::sqrt(n), 1.0f) * static_cast<float>(q.drops));
    d.splashes = saturating_count(std::min(n, 1.0f) * static_cast<float>(q.splashes));
    d.fall_speed = std::min(0.6f * rate + 4.0f, 9.0f);
    d.streak = d.fall_speed * 0.016666668f;
    const glm::vec3 v = wind.value_or(glm::vec3(0.0f));
    d.slant = glm::vec2(v.x, v.z) / d.fall_speed;
    const float e = visuals::sun_sky_illuminance(sun_elevation_deg, cover, tau);
    d.light = glm::vec3(e * 0.08f / 3.14159265f);
    d.radius = q.radius;
    d.time = time;
    d.half_res = q.half_res;
    return d;
}

void update_rain_draw(engine::World& w) {
    const auto& weather = w.resource<Weather>();
    const auto& q = w.resource<RainQuality>();
    const auto* sun = w.get_resource<visuals::SunAngles>();
    // The clouds take their cover and depth from this same weather sample.
    const RainDraw d = rain_draw_of(weather.at_camera.rain, weather.wind, q, sun ? sun->elevation_deg : 30.0f,
                                    weather.at_camera.cover, weather.tau_smoothed,
                                    static_cast<float>(std::fmod(w.resource<engine::Time>().elapsed_secs(), 3600.0)));
    if (!same_draw(d, w.resource<RainDraw>())) w.resource_mut<RainDraw>() = d;
}

std::array<std::uint8_t, RAIN_BLOCK_BYTES> rain_block(const RainDraw& draw, const RainView& view) {
    std::array<std::uint8_t, RAIN_BLOCK_BYTES> out{};
    // World minus camera to clip: the projection after the inverse of the camera's rotation.
    const glm::mat4 clip_from_local = view.projection * glm::mat4(glm::transpose(view.rotation));
    put(out, 0, &clip_from_local[0][0], 64);
    const glm::vec4 camera(view.camera, draw.time);
    put(out, 64, &camera[0], 16);
    const glm::vec4 fall(draw.slant.x, draw.slant.y, draw.fall_speed, draw.streak);
    put(out, 80, &fall[0], 16);
    const glm::vec4 shape(draw.radius, 15.0f, view.projection[1][1] * static_cast<float>(view.target.y) * 0.5f, 0.0f);
    put(out, 96, &shape[0], 16);
    const glm::vec4 color(draw.light * view.exposure, 0.0f);
    put(out, 112, &color[0], 16);
    const glm::vec4 viewport(view.viewport);
    put(out, 128, &viewport[0], 16);
    const glm::vec4 target(static_cast<float>(view.target.x), static_cast<float>(view.target.y), 0.0f, 0.0f);
    put(out, 144, &target[0], 16);
    const glm::uvec4 counts(draw.drops, draw.splashes, 0u, 0u);
    put(out, 160, &counts[0], 16);
    const glm::ivec4 occlusion(view.occlusion_origin.x, view.occlusion_origin.y, 0, 0);
    put(out, 176, &occlusion[0], 16);
    return out;
}

void setup_rain_render(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample) {
    // The tier of the run's graphics preset; the medium row without one.
    if (!app.world().has_resource<RainQuality>()) {
        const auto* live = app.world().get_resource<visuals::LiveVisuals>();
        app.insert_resource(rain_quality_row(live ? rain_tier_of(live->live.name, 1) : 1));
    }
    if (!app.world().has_resource<RainDraw>()) app.insert_resource(RainDraw{});
    app.insert_resource(RainShared{});
    app.add_systems(engine::Update, engine::system("client::weather::update_rain_draw", update_rain_draw)
                                        .in_set(weather_set)
                                        .after(after_sample));
    const std::shared_ptr<RainFrame> frame = app.world().resource<RainShared>().frame;
    const auto gpu = std::make_shared<RainGpu>();
    app::add_render_setup(app, [](renderer::Renderer& r) { r.pipelines().add(std::string(RAIN_PIPELINE), rain_pipeline()); });
    app::add_lit_setup(app, [frame, gpu](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto added = r.graph().add(
            "rain", [frame, gpu, &lit](renderer::FrameContext& ctx) { run_rain(ctx, lit, *frame, *gpu); },
            renderer::NodeOrder{renderer::Stage::Main, {"transparent"}, {}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "rain: " + added.error().message});
    });
    // With the weather switched off at run time the frame carries no rain.
    app.add_systems(engine::Last, engine::system("client::weather::collect_rain", [](engine::World& w) {
                                      if (weather_enabled(w)) {
                                          collect_rain(w);
                                      } else {
                                          w.resource<RainShared>().frame->draw = RainDraw{};
                                      }
                                  }).before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::weather::rain
