/*
 * Puts one small scene into a renderer and computes where its points appear on screen, so tests
 * can sample pixels by world position. TestScene::build registers pipelines, meshes, materials and
 * a generated texture once; extract then fills a render world for each frame from the ids it kept.
 * The ids belong to the renderer that was passed to build, so a scene must be extracted into that
 * renderer's frames. extract and project share the camera constants, which keeps predicted and
 * drawn positions together.
 */
#pragma once
// The fixed test scene: three lit cubes on a textured floor under a sun.
#include <cstring>

#include <glm/glm.hpp>

#include "renderer/renderer.hpp"
#include "renderer/shapes.hpp"

namespace renderer::testing {

// The pixel (x right, y down) where a world point lands for a camera at eye looking at a target.
inline glm::ivec2 pixel_of(const glm::vec3& eye, const glm::vec3& target, Perspective lens, const glm::vec3& p,
                           std::uint32_t width, std::uint32_t height) {
    // The lens is a copy, and whatever aspect the caller gave it is replaced: 640 x 360 gives
    // about 1.78.
    lens.aspect = float(width) / float(height);
    const glm::vec4 clip = projection_matrix(lens) * view_matrix(look_at(eye, target, {0, 1, 0})) * glm::vec4(p, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    // Clip space has y up and images have y down, hence the subtraction. A point on the view axis
    // has ndc (0, 0) and lands at (320, 180) in a 640 x 360 image. Nothing is clamped: ndc.x = 1
    // gives the width itself, one past the last column, so callers must choose points well inside
    // the view.
    return {int((ndc.x * 0.5f + 0.5f) * float(width)), int((0.5f - ndc.y * 0.5f) * float(height))};
}

// Packs floats as raw bytes in native order, four per value, for uniform data. The order of values
// must match the layout the shader reads.
inline std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// The cell size must not be zero, since it is a divisor. With size 64 and cell 8 the texture holds
// 8 x 8 cells.
inline TextureData checker_texture(std::uint32_t size, std::uint32_t cell) {
    TextureData t;
    t.desc = {TextureKind::Tex2D, PixelFormat::Srgba8, size, size, 1, 1};
    // Counts levels down to 1 x 1: size 64 stops at 7, for sides 64, 32, 16, 8, 4, 2 and 1.
    std::uint32_t levels = 1;
    while ((size >> levels) > 0) ++levels;
    t.desc.mip_levels = levels;
    TextureUpload base{0, 0, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // The parity of column plus row picks the shade: texel (0, 0) is light, (8, 0) is dark
            // and (8, 8) is light again.
            const bool light = ((x / cell) + (y / cell)) % 2 == 0;
            std::uint8_t* p = base.bytes.data() + (std::size_t{y} * size + x) * 4;
            p[0] = light ? 230 : 20, p[1] = light ? 230 : 20, p[2] = light ? 230 : 20, p[3] = 255;
        }
    t.uploads.push_back(std::move(base));
    // Only level 0 is uploaded, so the other declared levels depend on this flag for their
    // contents.
    t.generate_mips = true;
    return t;
}

struct TestScene {
    MeshId cube, floor;
    MaterialId red, green, blue, checker;
    static constexpr glm::vec3 CUBE_POSITIONS[3] = {{-2.5f, 0.5f, 0.0f}, {0.0f, 0.5f, 0.0f}, {2.5f, 0.5f, 0.0f}};
    static constexpr glm::vec3 EYE{0.0f, 3.0f, 7.0f};
    static constexpr glm::vec3 LOOK_AT{0.0f, 0.3f, 0.0f};
    static constexpr float FLOOR_HALF = 6.0f;
    static constexpr float FLOOR_REPEAT = 2.0f;  // 8 cells per repeat: 0.75 m cells

    static TestScene build(Renderer& r) {
        PipelineDesc lit{"lit.vert", "lit.frag", "", {}, {}, "depth_only.frag"};
        r.pipelines().add("lit", lit);
        // Both pipelines use the same shader files; the TEXTURED define alone separates them. The
        // names must match those given to the materials below.
        PipelineDesc textured = lit;
        textured.defines = {{"TEXTURED", ""}};
        r.pipelines().add("lit_textured", textured);

        TestScene s;
        s.cube = r.assets().add_mesh(cube_mesh(0.5f));
        s.floor = r.assets().add_mesh(quad_mesh(FLOOR_HALF, FLOOR_REPEAT));
        s.red = r.assets().add_material({"lit", Phase::Opaque, floats({0.8f, 0.05f, 0.05f, 1.0f}), {}, {}});
        s.green = r.assets().add_material({"lit", Phase::Opaque, floats({0.05f, 0.8f, 0.05f, 1.0f}), {}, {}});
        s.blue = r.assets().add_material({"lit", Phase::Opaque, floats({0.05f, 0.05f, 0.8f, 1.0f}), {}, {}});
        const TextureId tex = r.assets().add_texture(checker_texture(64, 8));
        SamplerDesc sampler;
        // Nearest filtering keeps neighbouring cells from blending, so the floor samples keep
        // their full contrast.
        sampler.min = Filter::Nearest;
        sampler.mag = Filter::Nearest;
        sampler.mip = Filter::Nearest;
        s.checker = r.assets().add_material(
            {"lit_textured", Phase::Opaque, floats({1.0f, 1.0f, 1.0f, 1.0f}), {}, {{0, tex, sampler}}});
        return s;
    }

    // Appends one camera and four meshes but overwrites the frame uniforms.
    void extract(RenderWorld& w, TargetHandle target, std::uint32_t width, std::uint32_t height) const {
        ExtractedCamera cam;
        cam.pose = look_at(EYE, LOOK_AT, {0, 1, 0});
        // These values are repeated in project. Changing one without the other moves the sampled
        // pixels away from the drawn faces.
        cam.projection = Perspective{1.0471976f, 1.0f, 0.1f, 100.0f};
        cam.target = target;
        cam.width = width;
        cam.height = height;
        cam.clear_color = std::array<float, 4>{0.2f, 0.4f, 0.8f, 1.0f};
        w.cameras.push_back(cam);
        w.meshes.push_back({floor, checker, glm::mat4(1.0f)});
        const MaterialId colours[3] = {red, green, blue};
        for (int i = 0; i < 3; ++i) {
            glm::mat4 m(1.0f);
            // Matrices are column-major, so column 3 holds the translation.
            m[3] = glm::vec4(CUBE_POSITIONS[i], 1.0f);
            w.meshes.push_back({cube, colours[i], m});
        }
        // Sun high and to the front: top faces brightest, front faces lit less.
        const glm::vec3 sun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.5f));
        // Three groups of three values, each padded with a zero to 16 bytes, 48 bytes in total.
        // The sun vector points toward the sun: its y is about 0.86 and its z about 0.43, so an
        // upward face meets it more directly than a front face.
        w.frame_uniforms = floats({sun.x, sun.y, sun.z, 0.0f, 0.9f, 0.9f, 0.85f, 0.0f, 0.15f, 0.15f, 0.2f, 0.0f});
    }

    // The pixel (x right, y down) where a world point lands.
    static glm::ivec2 project(const glm::vec3& p, std::uint32_t width, std::uint32_t height) {
        return pixel_of(EYE, LOOK_AT, Perspective{1.0471976f, 1.0f, 0.1f, 100.0f}, p, width, height);
    }
};

}  // namespace renderer::testing
