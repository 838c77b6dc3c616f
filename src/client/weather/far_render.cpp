/*
 * Draws the far storms into a texture of their own for each camera, then lays that texture over
 * the view. At the end of each update a system copies the towers, light and exposure into a shared
 * frame, which the render nodes read later. The far node runs between the opaque and transparent
 * passes: it packs a camera-relative uniform record, draws, and marks the view's texture as drawn.
 * One of two composite nodes then blends the texture in, before or after the transparent pass
 * depending on the camera's height.
 */
#include "client/weather/far_render.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "renderer/camera.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/renderer.hpp"

namespace client::weather::far {
namespace {

constexpr std::uint32_t FAR_BINDING = 3;  // the material block's binding point
constexpr std::uint32_t FAR_UNIT = 10;

// Copies raw bytes to a fixed offset of the record; the caller keeps at + n within
// FAR_RECORD_BYTES.
void put(std::array<std::uint8_t, FAR_RECORD_BYTES>& out, std::size_t at, const void* p, std::size_t n) {
    std::memcpy(out.data() + at, p, n);
}
void put4(std::array<std::uint8_t, FAR_RECORD_BYTES>& out, std::size_t at, float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    put(out, at, v, sizeof v);
}

// What the far passes draw, handed over at the end of the frame's update.
struct FarFrame {
    FarTowers towers;
    FarLight light;
    float exposure = 1.0f;
};
// Copies of this resource share one FarFrame through the pointer, so what the update system writes
// is what the render nodes read.
struct FarShared {
    std::shared_ptr<FarFrame> frame = std::make_shared<FarFrame>();
};

// A view's far texture and whether this frame's storms are in it.
struct FarTarget {
    glm::uvec2 size{0};
    renderer::TextureHandle color;
    renderer::TargetHandle fb;
    // Cleared at the start of each far pass and set only once the draw is done, so a pass that
    // returns early leaves nothing to composite.
    bool drawn = false;
};

// Made empty at setup and filled on first use. The far node and both composite nodes hold it; the
// uniform buffer and the sampler serve all views, while each camera has its own target.
struct FarGpu {
    renderer::BufferHandle uniforms;
    renderer::SamplerHandle linear;
    std::map<std::uint32_t, FarTarget> views;  // by camera
};

renderer::PipelineDesc far_pipeline() {
    // The shader leaves unpremultiplied colour: this blend then sums premultiplied colour and
    // coverage, as a premultiplied blend of both would.
    return renderer::blended_pass("weather/storm_far.vert", "weather/storm_far.frag", renderer::BlendMode::Alpha);
}

// Over the view where its depth is still the cleared far plane, premultiplied.
renderer::PipelineDesc far_composite_pipeline() {
    return renderer::premultiplied_overlay("lit/fullscreen.vert", "weather/storm_far_composite.frag");
}

// The framebuffer goes before the texture attached to it. Resetting the struct also clears the
// size and the drawn flag, so a second call does nothing.
void free_target(renderer::Device& dev, FarTarget& t) {
    if (t.fb.valid()) dev.destroy_render_target(t.fb);
    if (t.color.valid()) dev.destroy_texture(t.color);
    t = {};
}

void drop_view(renderer::FrameContext& ctx, FarGpu& gpu) {
    if (auto it = gpu.views.find(ctx.camera_index); it != gpu.views.end()) {
        free_target(ctx.device, it->second);
        gpu.views.erase(it);
    }
}

// Returns the camera's target, rebuilding it when the size changes. On failure the map keeps an
// empty entry and the result is null, so the next frame tries again. The pointer goes into the map
// and holds until drop_view erases that entry.
FarTarget* far_target(renderer::FrameContext& ctx, FarGpu& gpu, glm::uvec2 size) {
    FarTarget& t = gpu.views[ctx.camera_index];
    if (t.fb.valid() && t.size == size) return &t;
    renderer::Device& dev = ctx.device;
    free_target(dev, t);
    t.color = dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba16F, size.x, size.y, 1, 1});
    auto fb = dev.create_framebuffer({{renderer::Attachment{t.color}}, std::nullopt});
    if (!fb) {
        ctx.renderer.report_error({renderer::RenderErrorKind::Internal, "weather far: " + fb.error().message});
        free_target(dev, t);
        return nullptr;
    }
    t.fb = *fb;
    t.size = size;
    return &t;
}

void run_far_pass(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, const FarFrame& f, FarGpu& gpu) {
    // Reset before any return below; otherwise a frame that skips the draw would composite the
    // storms of an earlier one.
    if (auto it = gpu.views.find(ctx.camera_index); it != gpu.views.end()) it->second.drawn = false;
    // Only a view the lit renderer draws has a target of its own that the colour passes come back
    // to; in any other (the menus' and the loading screen's camera) the interface drawn after
    // this pass would land in the storms' texture and the window would show none of it.
    if (far_empty(f.towers, f.light) || !lit.prepass(ctx.camera_index)) return drop_view(ctx, gpu);
    const renderer::PipelineCache& cache = ctx.renderer.pipelines();
    const renderer::PipelineState* state = cache.state(std::string(FAR_PIPELINE));
    // Without the composite the texture would never be seen.
    if (state == nullptr || cache.state(std::string(FAR_COMPOSITE_PIPELINE)) == nullptr) return;
    renderer::Device& dev = ctx.device;
    const glm::uvec2 size = far_texture_size(ctx.camera.width, ctx.camera.height, f.towers.downscale);
    FarTarget* target = far_target(ctx, gpu, size);
    if (target == nullptr) return;
    FarView view;
    view.projection = renderer::projection_matrix(ctx.camera.projection);
    view.rotation = glm::mat3_cast(ctx.camera.pose.rotation);
    view.camera = glm::dvec3(ctx.camera.pose.position);
    view.exposure = f.exposure;
    // The record depends on the view's camera, so it is rebuilt and uploaded for each view just
    // before that view's draw.
    const auto record = far_view_record(f.towers, f.light, view);
    if (!gpu.uniforms.valid()) gpu.uniforms = dev.create_buffer({renderer::BufferKind::Uniform, FAR_RECORD_BYTES, true}, {});
    if (!gpu.linear.valid()) {
        renderer::SamplerDesc s;
        s.mip = renderer::Filter::Nearest;
        s.mipmapped = false;
        s.wrap = renderer::Wrap::ClampToEdge;
        gpu.linear = dev.create_sampler(s);
    }
    dev.update_buffer(gpu.uniforms, 0, record);
    // Cleared to zero colour and zero coverage, so texels that no storm touches add nothing when
    // the texture is blended over the view.
    dev.begin_pass({target->fb, size.x, size.y, std::array<float, 4>{0, 0, 0, 0}, std::nullopt});
    dev.set_pipeline(*state);
    dev.bind_uniform_buffer(FAR_BINDING, gpu.uniforms, 0, FAR_RECORD_BYTES);
    // The same limit as in far_view_record, so no more towers or shafts are drawn than the record
    // has slots filled.
    const std::uint32_t towers = std::min<std::uint32_t>(f.towers.tower_count, MAX_FAR);
    const std::uint32_t shafts = std::min<std::uint32_t>(f.towers.shaft_count, MAX_FAR);
    // One batch of vertices for each tower and shaft, plus one more: 3 towers and 2 shafts give 6
    // batches. With only a field present, that one batch is still drawn.
    dev.draw_procedural(FAR_VERTICES * (towers + shafts + 1));
    dev.end_pass();
    target->drawn = true;
    // The colour passes go on in the camera's own target.
    lit.resume(ctx);
}

// The flag cannot be left over from an earlier frame: the far node runs for any view that still
// has an entry, and resets it first.
bool far_drawn(const renderer::FrameContext& ctx, const FarGpu& gpu) {
    const auto it = gpu.views.find(ctx.camera_index);
    return it != gpu.views.end() && it->second.drawn;
}

void draw_far_composite(renderer::FrameContext& ctx, renderer::lit::LitRenderer& lit, FarGpu& gpu) {
    const renderer::PipelineState* composite = ctx.renderer.pipelines().state(std::string(FAR_COMPOSITE_PIPELINE));
    const auto it = gpu.views.find(ctx.camera_index);
    if (composite == nullptr || it == gpu.views.end() || !it->second.drawn) return;
    renderer::Device& dev = ctx.device;
    // Puts the lit renderer's target back before the composite is drawn into it; the call after
    // the draw hands the pass back once the pipeline and a texture binding have changed.
    lit.resume(ctx);
    dev.set_pipeline(*composite);
    dev.bind_texture(FAR_UNIT, it->second.color, gpu.linear);
    dev.draw_procedural(3);
    lit.resume(ctx);
}

}  // namespace

// A field alone is enough to draw. An all-zero light direction counts as empty even when there are
// towers, and the far pass then frees the view's texture.
bool far_empty(const FarTowers& towers, const FarLight& light) {
    const bool nothing = towers.tower_count == 0 && towers.shaft_count == 0 && !towers.field_present;
    return nothing || light.light_dir == glm::vec4(0.0f);
}

// Packs the uniform block by byte offset: matrix at 0, camera and clock at 64, light at 80 to 127,
// counts at 128, towers at 144, shafts at 912, field at 1168, mask at 1184. The shader's block
// must keep the same layout. Slots that are not filled stay zero.
std::array<std::uint8_t, FAR_RECORD_BYTES> far_view_record(const FarTowers& towers, const FarLight& light, const FarView& view) {
    std::array<std::uint8_t, FAR_RECORD_BYTES> out{};
    // The transpose of a rotation is its inverse. There is no translation, because positions are
    // stored relative to the camera.
    const glm::mat4 clip_from_local = view.projection * glm::mat4(glm::transpose(view.rotation));
    put(out, 0, &clip_from_local[0][0], 64);
    const glm::dvec3 c = view.camera;
    put4(out, 64, float(c.x), float(c.y), float(c.z), towers.clock);
    put4(out, 80, light.light_dir.x, light.light_dir.y, light.light_dir.z, light.streak);
    // Exposure is multiplied into the key light, the ambient light and the fourth value here, so
    // an exposure of 0.5 turns 3000 into 1500.
    const float e = view.exposure;
    const glm::vec3 key = e * 0.9f / 3.14159265f * glm::vec3(light.light_color);
    put4(out, 96, key.r, key.g, key.b, e * 3000.0f);
    const glm::vec3 a(light.sky_ambient);
    const glm::vec3 ambient = e * ((a + a) * 0.9f);
    put4(out, 112, ambient.r, ambient.g, ambient.b, 0.0f);
    // The offsets leave room for 16 towers, 144 + 48 * 16 = 912, and 16 shafts, 912 + 16 * 16 =
    // 1168. A seventeenth tower would overwrite the first shaft, so MAX_FAR and these offsets have
    // to change together.
    const std::uint32_t nt = std::min<std::uint32_t>(towers.tower_count, MAX_FAR);
    const std::uint32_t ns = std::min<std::uint32_t>(towers.shaft_count, MAX_FAR);
    const std::uint32_t counts[4] = {towers.tower_count, towers.shaft_count, 0, 0};
    put(out, 128, counts, sizeof counts);
    for (std::uint32_t i = 0; i < nt; ++i) {
        const FarTower& t = towers.towers[i];
        const std::size_t at = 144 + 48 * std::size_t{i};
        // Only x and z are made relative to the camera, subtracted in double before narrowing so
        // that far from the origin the small difference keeps its precision. The top stays a world
        // height; the camera's own height is at offset 68.
        put4(out, at, float(t.x - c.x), float(t.z - c.z), t.base_radius, t.top);
        put4(out, at + 16, float(t.anvil_x - c.x), float(t.anvil_z - c.z), t.anvil_radius, t.anvil_depth);
        // The id becomes a per-tower offset from 0 to 1071 in steps of 17: id 70 gives 6 * 17 =
        // 102. Ids 64 apart share the same value.
        put4(out, at + 32, t.fade, float(t.id % 64) * 17.0f, t.glow, 0.0f);
    }
    for (std::uint32_t i = 0; i < ns; ++i) {
        const FarShaft& s = towers.shafts[i];
        put4(out, 912 + 16 * std::size_t{i}, float(s.x - c.x), float(s.z - c.z), s.radius, s.amount);
    }
    put4(out, 1168, float(double(towers.field_origin[0]) - c.x), float(double(towers.field_origin[1]) - c.z), 0.002f,
         towers.field_present ? 1.0f : 0.0f);
    put(out, 1184, towers.field_mask.data(), sizeof(std::uint32_t) * MASK_WORDS);
    return out;
}

glm::uvec2 far_texture_size(std::uint32_t width, std::uint32_t height, std::uint32_t downscale) {
    const std::uint32_t d = std::max<std::uint32_t>(downscale, 1);
    // Rounds up so the texture covers the whole view: 1921 wide at a downscale of 4 gives 481, not
    // 480. A downscale of 0 counts as 1, and a side is at least one texel.
    const auto side = [d](std::uint32_t v) { return std::max<std::uint32_t>((v + d - 1) / d, 1); };
    return {side(width), side(height)};
}

// The composite nodes below use only the sign: negative below a height of 200, positive from there
// up.
float far_composite_key(float camera_y) {
    if (camera_y < 200.0f) return std::bit_cast<float>(0xFF3FFFFFu);
    if (camera_y < 225.0f) return std::numeric_limits<float>::max();
    return std::numeric_limits<float>::infinity();
}

void setup_far_weather_render(engine::App& app) {
    // An existing light is kept. One has to be there, since the collecting system reads it without
    // checking.
    if (!app.world().has_resource<FarLight>()) app.insert_resource(FarLight{});
    app.insert_resource(FarShared{});
    const std::shared_ptr<FarFrame> frame = app.world().resource<FarShared>().frame;
    const auto gpu = std::make_shared<FarGpu>();
    app::add_render_setup(app, [](renderer::Renderer& r) {
        r.pipelines().add(std::string(FAR_PIPELINE), far_pipeline());
        r.pipelines().add(std::string(FAR_COMPOSITE_PIPELINE), far_composite_pipeline());
    });
    app::add_lit_setup(app, [frame, gpu](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        const auto report = [&r](const base::Status& added) {
            if (!added) r.report_error(renderer::RenderError{renderer::RenderErrorKind::Internal, "weather far: " + added.error().message});
        };
        using renderer::NodeOrder;
        using renderer::Stage;
        // The nodes' names are their GPU spans.
        // A view with nothing to draw runs it once more, to let its texture go.
        report(r.graph().add(
            "weather_far", [frame, gpu, &lit](renderer::FrameContext& ctx) { run_far_pass(ctx, lit, *frame, *gpu); },
            NodeOrder{Stage::Main, {"opaque"}, {"transparent"}}, [frame, gpu](renderer::FrameContext& ctx) {
                return !far_empty(frame->towers, frame->light) || gpu->views.contains(ctx.camera_index);
            }));
        // A camera at height 150 composites before the transparent pass, one at 210 after it. The
        // two nodes test opposite conditions, so a view is never composited twice.
        const auto under = [](renderer::FrameContext& ctx) { return far_composite_key(ctx.camera.pose.position.y) < 0.0f; };
        const auto composite = [gpu, &lit](renderer::FrameContext& ctx) { draw_far_composite(ctx, lit, *gpu); };
        report(r.graph().add(std::string(FAR_COMPOSITE_NODE), composite, NodeOrder{Stage::Main, {"weather_far"}, {"transparent"}},
                             [gpu, under](renderer::FrameContext& ctx) { return far_drawn(ctx, *gpu) && under(ctx); }));
        report(r.graph().add(std::string(FAR_COMPOSITE_ABOVE_NODE), composite, NodeOrder{Stage::Main, {"transparent"}, {}},
                             [gpu, under](renderer::FrameContext& ctx) { return far_drawn(ctx, *gpu) && !under(ctx); }));
    });
    // With the weather or the towers switched off at run time the frame carries none.
    app.add_systems(engine::Last, engine::system("client::weather::collect_far", [frame](engine::World& w) {
                                      const auto* towers = w.get_resource<FarTowers>();
                                      if (!towers || !storm_towers_enabled(w)) {
                                          // Emptying the towers is enough, whatever light stays
                                          // behind: far_empty then holds, and the far node runs
                                          // once more for each view that still has a texture.
                                          frame->towers = FarTowers{};
                                          return;
                                      }
                                      frame->towers = *towers;
                                      frame->light = w.resource<FarLight>();
                                      const auto cam = visuals::game_camera(w);
                                      const auto* v = cam ? w.get<visuals::CameraVisuals>(*cam) : nullptr;
                                      // Without a game camera or its visuals, the exposure falls
                                      // back to 1.
                                      frame->exposure = v ? renderer::lit::exposure_of(v->ev100) : 1.0f;
                                  }).before_if_present(frame_order::PRESENT_FRAME));
}

}  // namespace client::weather::far
