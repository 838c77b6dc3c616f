/*
 * Turns the weather at the camera into counts, speeds and light for rain, and draws it without
 * vertex buffers in the render graph. In the update the sample becomes a RainDraw; at the frame's
 * end this is copied, with the occlusion map's image and origin, into a RainFrame that the render
 * nodes read through a shared pointer. The rain node then draws straight into the lit target, or
 * into a smaller texture that a second node lays over the scene. Both nodes share one RainGpu,
 * whose `drawn` flag per camera tells the second whether there is anything to lay over.
 */
#include "client/weather/rain.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/shell/rain_views.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/sun.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/weather.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/water_column.hpp"
#include "renderer/camera.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/renderer.hpp"

namespace client::weather::rain {
namespace {

constexpr std::uint32_t OCCLUSION_UNIT = 8;
constexpr std::uint32_t RAIN_BINDING = 3;  // the material block's binding point

std::uint32_t saturating_count(float v) {
    // The negated test sends NaN to 0 along with negative values. 4294967040 is the largest float
    // below 2^32; a greater one would not fit the cast, which would then be undefined.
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
// The render nodes capture this pointer once, at setup. Writers must change the frame it points
// to; a new pointer put here would leave the nodes reading the old frame.
struct RainShared {
    std::shared_ptr<RainFrame> frame = std::make_shared<RainFrame>();
};

// A view's "rain half" texture, made again when the view's size changes.
struct HalfTarget {
    shell::TargetSize size;
    renderer::TextureHandle color;
    renderer::TargetHandle fb;
    bool drawn = false;  // this frame's rain is in it, for the upsample
};

struct RainGpu {
    renderer::BufferHandle uniforms;
    renderer::SamplerHandle nearest;
    renderer::SamplerHandle linear;
    std::map<std::uint32_t, HalfTarget> half;  // by camera
};

// In the half pass the depth texture is bound together with the occlusion map, so this unit must
// differ from OCCLUSION_UNIT.
constexpr std::uint32_t DEPTH_UNIT = 9;
constexpr std::uint32_t HALF_UNIT = 10;

renderer::PipelineDesc rain_pipeline() { return renderer::premultiplied_overlay("weather/rain.vert", "weather/rain.frag"); }

// Into the cleared half texture, with no depth attachment: the shader tests the view's depth.
// Its colour comes unpremultiplied, and the alpha blend then sums premultiplied colour and
// coverage alike.
renderer::PipelineDesc rain_half_pipeline() {
    return renderer::blended_pass("weather/rain.vert", "weather/rain_half.frag", renderer::BlendMode::Alpha);
}

// The half texture over the scene, premultiplied, keeping the scene's alpha.
renderer::PipelineDesc rain_upsample_pipeline() {
    return renderer::blended_pass("lit/fullscreen.vert", "weather/rain_upsample.frag", renderer::BlendMode::Premultiplied);
}

void collect_rain(engine::World& w) {
    RainFrame& f = *w.resource<RainShared>().frame;
    f.draw = w.resource<RainDraw>();
    const auto* map = w.get_resource<occlusion::RainOcclusion>();
    // Without a map the image stays empty, and run_rain then draws nothing rather than rain that
    // falls through roofs.
    f.occlusion = map ? std::optional(map->image) : std::nullopt;
    f.origin = map ? map->origin : glm::ivec2(0);
}

void free_half(renderer::Device& dev, HalfTarget& t) {
    // The framebuffer goes before the texture attached to it. Resetting the entry also clears its
    // size and flag, so the next use starts from nothing.
    if (t.fb.valid()) dev.destroy_render_target(t.fb);
    if (t.color.valid()) dev.destroy_texture(t.color);
    t = {};
}

// The camera's half target at this size; none when it cannot be made (the error is reported).
HalfTarget* half_target(renderer::FrameContext& ctx, RainGpu& gpu, shell::TargetSize size) {
    // Indexing makes an empty entry for a camera seen for the first time. std::map does not move
    // its entries, so the returned pointer survives later insertions for other cameras.
    HalfTarget& t = gpu.half[ctx.camera_index];
    if (t.fb.valid() && t.size == size) return &t;
    renderer::Device& dev = ctx.device;
    free_half(dev, t);
    t.color = dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba16F, size.width, size.height, 1, 1});
    auto fb = dev.create_framebuffer({{renderer::Attachment{t.color}}, std::nullopt});
    // After a failure the entry stays without a framebuffer, so the next frame tries again, and
    // reports again if that fails too.
    if (!fb) {
        ctx.renderer.report_error({renderer::RenderErrorKind::Internal, "rain half: " + fb.error().message});
        free_half(dev, t);
        return nullptr;
    }
    t.fb = *fb;
    t.size = size;
    return &t;
}

// Gives the texture's memory back once the camera has no rain to draw or draws it at full size.
void drop_half(renderer::FrameContext& ctx, RainGpu& gpu) {
    if (auto it = gpu.half.find(ctx.camera_index); it != gpu.half.end()) {
        free_half(ctx.device, it->second);
        gpu.half.erase(it);
    }
}

void run_rain(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, const RainFrame& f, RainGpu& gpu) {
    if (f.draw.drops + f.draw.splashes == 0 || !f.occlusion) return drop_half(ctx, gpu);
    const bool half = f.draw.half_res;
    if (!half) drop_half(ctx, gpu);
    // Cleared before the early returns below. Otherwise a frame that gives up on a missing
    // pipeline or map could leave the flag of an earlier frame set, and old rain would be laid
    // over the new scene.
    if (auto it = gpu.half.find(ctx.camera_index); it != gpu.half.end()) it->second.drawn = false;
    const renderer::PipelineCache& cache = ctx.renderer.pipelines();
    const renderer::PipelineState* state = cache.state(std::string(half ? RAIN_HALF_PIPELINE : RAIN_PIPELINE));
    // The half path needs both pipelines: drops drawn without the upsample would never reach the
    // view.
    const renderer::PipelineState* upsample = half ? cache.state(std::string(RAIN_UPSAMPLE_PIPELINE)) : nullptr;
    const auto prepass = lit.prepass(ctx.camera_index);
    if (state == nullptr || (half && upsample == nullptr) || !prepass) return;
    const renderer::TextureHandle map = ctx.renderer.texture_of(*f.occlusion);
    if (!map.valid()) return;
    renderer::Device& dev = ctx.device;
    const shell::TargetSize view_size{ctx.camera.width, ctx.camera.height};
    const shell::TargetSize target = half ? shell::rain_half_size(view_size) : view_size;
    HalfTarget* half_tex = half ? half_target(ctx, gpu, target) : nullptr;
    if (half && half_tex == nullptr) return;
    RainView view;
    view.projection = renderer::projection_matrix(ctx.camera.projection);
    view.rotation = glm::mat3_cast(ctx.camera.pose.rotation);
    view.camera = ctx.camera.pose.position;
    view.viewport = {0, 0, view_size.width, view_size.height};
    view.target = {target.width, target.height};
    view.occlusion_origin = f.origin;
    const auto block = rain_block(f.draw, view);
    if (!gpu.uniforms.valid()) gpu.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, RAIN_BLOCK_BYTES, true}, {});
    // Both samplers are made together, so one check covers them. The map is an integer texture,
    // which cannot be filtered linearly and needs the nearest sampler; the linear one is for
    // enlarging the half texture.
    if (!gpu.nearest.valid()) {
        renderer::SamplerDesc s;
        s.min = s.mag = s.mip = renderer::Filter::Nearest;
        s.mipmapped = false;
        s.wrap = renderer::Wrap::ClampToEdge;
        gpu.nearest = dev.create_sampler(s);
        s.min = s.mag = renderer::Filter::Linear;
        gpu.linear = dev.create_sampler(s);
    }
    // One buffer serves the cameras in turn, so it is refilled before the draw of each.
    dev.update_buffer(gpu.uniforms, 0, block);
    const auto draw_drops = [&] {
        dev.set_pipeline(*state);
        dev.bind_uniform_buffer(RAIN_BINDING, gpu.uniforms, 0, RAIN_BLOCK_BYTES);
        dev.bind_texture(OCCLUSION_UNIT, map, gpu.nearest);
        // Six vertices, two triangles, for a drop or a splash. At the high tier's full counts that
        // is 6 * (24000 + 600) = 147600 vertices.
        dev.draw_procedural(6 * (f.draw.drops + f.draw.splashes));
    };
    if (!half) {
        // Back in the camera's lit target, its depth tested, after the transparent items.
        lit.resume(ctx);
        draw_drops();
        dev.end_pass();
        return;
    }
    // A quarter of the pixels, tested against the view's depth; the upsample lays them over it.
    dev.begin_pass({half_tex->fb, target.width, target.height, std::array<float, 4>{0, 0, 0, 0}, std::nullopt});
    dev.bind_texture(DEPTH_UNIT, prepass->depth, gpu.nearest);
    draw_drops();
    dev.end_pass();
    // Set last, after the pass has ended, since this is what lets the upsample node run for this
    // camera.
    half_tex->drawn = true;
}

bool half_drawn(const renderer::FrameContext& ctx, const RainGpu& gpu) {
    const auto it = gpu.half.find(ctx.camera_index);
    return it != gpu.half.end() && it->second.drawn;
}

// One triangle over the view, in the camera's lit target again.
void run_rain_upsample(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, RainGpu& gpu) {
    const renderer::PipelineState* upsample = ctx.renderer.pipelines().state(std::string(RAIN_UPSAMPLE_PIPELINE));
    const auto it = gpu.half.find(ctx.camera_index);
    if (upsample == nullptr || it == gpu.half.end() || !it->second.drawn) return;
    renderer::Device& dev = ctx.device;
    lit.resume(ctx);
    dev.set_pipeline(*upsample);
    dev.bind_texture(HALF_UNIT, it->second.color, gpu.linear);
    // The three vertices come from the vertex shader alone; no buffer is bound.
    dev.draw_procedural(3);
    dev.end_pass();
    it->second.drawn = false;
}

}  // namespace

RainQuality rain_quality_row(std::uint32_t tier) {
    switch (tier) {
        case 0: return {4000, 20.0f, 0, true};
        case 2: return {24000, 40.0f, 600, false};
        // Tier 1 and any unknown tier share this row.
        default: return {12000, 30.0f, 300, false};
    }
}

std::uint32_t rain_tier_of(std::string_view preset, std::uint32_t custom_level) {
    if (preset == "low") return 0;
    if (preset == "high") return 2;
    // A custom level other than 0 and 2 counts as medium, as does an unknown preset name below.
    if (preset == "custom") return custom_level == 0 ? 0 : custom_level == 2 ? 2 : 1;
    return 1;
}

RainQuality rain_quality_of(const visuals::GraphicsSettings& g) { return {g.g5, g.g6, g.g7, g.g8 != 0}; }

void FollowRainQuality::operator()(engine::World& w) const {
    visuals::follow_live_row<RainQuality>(w, own, rain_quality_of);
}

// The comparison is exact and includes the time, so while the clock runs a draw counts as new even
// in steady rain.
bool same_draw(const RainDraw& a, const RainDraw& b) {
    return a.drops == b.drops && a.splashes == b.splashes && a.fall_speed == b.fall_speed && a.streak == b.streak &&
           a.slant == b.slant && a.radius == b.radius && a.light == b.light && a.time == b.time && a.half_res == b.half_res;
}

RainDraw rain_draw_of(float rain, const std::optional<glm::vec3>& wind, const RainQuality& q, float sun_elevation_deg,
                      float cover, float tau, float time) {
    const float rate = std::max(rain, 0.0f);
    // A rate of 8 gives n = 1, the full counts. Drops follow the square root, so light rain still
    // shows: at rate 2, n is 0.25, and the medium row gives 0.5 * 12000 = 6000 drops but only 0.25
    // * 300 = 75 splashes.
    const float n = rate * 0.125f;
    RainDraw d;
    d.drops = saturating_count(std::min(std::sqrt(n), 1.0f) * static_cast<float>(q.drops));
    d.splashes = saturating_count(std::min(n, 1.0f) * static_cast<float>(q.splashes));
    // Rate 2 falls at 5.2, and the cap of 9 is reached at a rate of about 8.3. The speed is never
    // below 4, so the division for the slant cannot meet zero.
    d.fall_speed = std::min(0.6f * rate + 4.0f, 9.0f);
    // The way fallen in a sixtieth of a second: about 0.087 at a speed of 5.2.
    d.streak = d.fall_speed * 0.016666668f;
    const glm::vec3 v = wind.value_or(glm::vec3(0.0f));
    // Sideways way per unit fallen, with world z in the second component. A wind of 5.2 along x at
    // a fall speed of 5.2 gives a slant of 1, or 45 degrees. No wind means straight down.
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
    // Without a sun the elevation counts as 30 degrees. The time is wrapped to an hour while still
    // a double, since a float holding a long run time would be too coarse for smooth motion; the
    // rain's clock jumps back to 0 at each wrap.
    const auto* sun = w.get_resource<visuals::SunAngles>();
    // The clouds take their cover and depth from this same weather sample.
    const RainDraw d = rain_draw_of(weather.at_camera.rain, weather.wind, q, sun ? sun->elevation_deg : 30.0f,
                                    weather.at_camera.cover, weather.tau_smoothed,
                                    static_cast<float>(std::fmod(w.resource<engine::Time>().elapsed_secs(), 3600.0)));
    RainDraw drawn = d;
    // The occlusion map stops rain at a column's top only: an eye under water below a roof, in a
    // cave or beside the map's standing water would still see streaks falling all round it.
    const auto cam = visuals::game_camera(w);
    const auto* eye = cam ? w.get<visuals::Transform>(*cam) : nullptr;
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    // Zero counts also make run_rain release the camera's half texture, so no separate switch is
    // needed for an eye under water.
    if (eye && mirror && game::mirror::water_column_at(*mirror, eye->translation)) drawn.drops = drawn.splashes = 0;
    if (!same_draw(drawn, w.resource<RainDraw>())) w.resource_mut<RainDraw>() = drawn;
}

std::array<std::uint8_t, RAIN_BLOCK_BYTES> rain_block(const RainDraw& draw, const RainView& view) {
    std::array<std::uint8_t, RAIN_BLOCK_BYTES> out{};
    // World minus camera to clip: the projection after the inverse of the camera's rotation.
    const glm::mat4 clip_from_local = view.projection * glm::mat4(glm::transpose(view.rotation));
    // The transpose is the inverse only because the matrix is a pure rotation. The matrix holds no
    // camera position, which goes into the block separately, so large world coordinates do not eat
    // into the precision of drops near the eye.
    put(out, 0, &clip_from_local[0][0], 64);
    const glm::vec4 camera(view.camera, draw.time);
    put(out, 64, &camera[0], 16);
    const glm::vec4 fall(draw.slant.x, draw.slant.y, draw.fall_speed, draw.streak);
    put(out, 80, &fall[0], 16);
    // The third value is the size in pixels of one unit seen from a distance of one. A vertical
    // view of 60 degrees has projection[1][1] = 1.732, which gives about 935 for a target 1080
    // high and 468 for one 540 high, so it must use the target's height and not the view's.
    const glm::vec4 shape(draw.radius, 15.0f, view.projection[1][1] * static_cast<float>(view.target.y) * 0.5f, 0.0f);
    put(out, 96, &shape[0], 16);
    const glm::vec4 color(draw.light * view.exposure, 0.0f);
    put(out, 112, &color[0], 16);
    const glm::vec4 viewport(view.viewport);
    put(out, 128, &viewport[0], 16);
    const glm::vec4 target(static_cast<float>(view.target.x), static_cast<float>(view.target.y), 0.0f, 0.0f);
    put(out, 144, &target[0], 16);
    // Copied as unsigned integers, and the origin below as signed ones. The shader's block has to
    // declare the same types, since a float there would read the bits as another number.
    const glm::uvec4 counts(draw.drops, draw.splashes, 0u, 0u);
    put(out, 160, &counts[0], 16);
    const glm::ivec4 occlusion(view.occlusion_origin.x, view.occlusion_origin.y, 0, 0);
    put(out, 176, &occlusion[0], 16);
    return out;
}

void setup_rain_render(engine::App& app, engine::SystemSet weather_set, std::string_view after_sample) {
    // The tier of the run's graphics preset; the medium row without one.
    const bool own = !app.world().has_resource<RainQuality>();
    // A row inserted before this call is kept, and `own` tells the follower whether the row was
    // made here.
    if (own) {
        const auto* live = app.world().get_resource<visuals::LiveVisuals>();
        app.insert_resource(rain_quality_row(live ? rain_tier_of(live->live.name, 1) : 1));
    }
    if (!app.world().has_resource<RainDraw>()) app.insert_resource(RainDraw{});
    app.insert_resource(RainShared{});
    app.add_systems(engine::First, engine::system("client::weather::follow_rain_quality", FollowRainQuality{own}));
    app.add_systems(engine::Update, engine::system("client::weather::update_rain_draw", update_rain_draw)
                                        .in_set(weather_set)
                                        .after(after_sample));
    // The same object that collect_rain fills, so RainShared must be inserted before this line.
    const std::shared_ptr<RainFrame> frame = app.world().resource<RainShared>().frame;
    // Held by the node closures together, so the GPU handles live as long as the graph keeps
    // either node.
    const auto gpu = std::make_shared<RainGpu>();
    app::add_render_setup(app, [](renderer::Renderer& r) {
        r.pipelines().add(std::string(RAIN_PIPELINE), rain_pipeline());
        r.pipelines().add(std::string(RAIN_HALF_PIPELINE), rain_half_pipeline());
        r.pipelines().add(std::string(RAIN_UPSAMPLE_PIPELINE), rain_upsample_pipeline());
    });
    // The closures hold `lit` by reference, so the lit renderer must outlive the graph nodes added
    // here.
    app::add_lit_setup(app, [frame, gpu](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto added = r.graph().add(
            "rain", [frame, gpu, &lit](renderer::FrameContext& ctx) { run_rain(ctx, lit, *frame, *gpu); },
            renderer::NodeOrder{renderer::Stage::Main, {"transparent"}, {}});
        if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "rain: " + added.error().message});
        // Its own node, for its own GPU span; only where the half texture holds this frame's rain.
        const auto upsampled = r.graph().add(
            "rain_upsample", [gpu, &lit](renderer::FrameContext& ctx) { run_rain_upsample(ctx, lit, *gpu); },
            renderer::NodeOrder{renderer::Stage::Main, {"rain"}, {}},
            [gpu](renderer::FrameContext& ctx) { return half_drawn(ctx, *gpu); });
        if (!upsampled)
            r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "rain: " + upsampled.error().message});
    });
    // With the weather switched off at run time the frame carries no rain.
    app.add_systems(engine::Last, engine::system("client::weather::collect_rain", [](engine::World& w) {
                                      if (weather_enabled(w)) {
                                          collect_rain(w);
                                      } else {
                                          // Only the draw is reset. The image and origin keep
                                          // their last values, which do no harm as run_rain leaves
                                          // on zero counts before it uses them.
                                          w.resource<RainShared>().frame->draw = RainDraw{};
                                      }
                                  }).before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::weather::rain
