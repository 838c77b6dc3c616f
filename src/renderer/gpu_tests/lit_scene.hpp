/*
 * Builds one fixed scene for the tests and describes it afresh for each frame. build registers the
 * meshes and materials once with a renderer, and extract then appends the camera, objects and
 * lights to the two worlds it is given. project uses the same eye and lens to tell a test which
 * pixel to probe for a known point.
 */
#pragma once
// The lit test scene: three cubes and a glowing one on a grey plane, under a
// sun with four shadow cascades and an Earth-like sky, seen at 640 x 360.
#include <functional>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "renderer/lit/lit_renderer.hpp"
#include "renderer/shapes.hpp"
#include "scene.hpp"

namespace renderer::testing {

struct LitScene {
    static constexpr std::uint32_t WIDTH = 640;
    static constexpr std::uint32_t HEIGHT = 360;
    static constexpr glm::vec3 EYE{0.0f, 2.5f, 9.0f};
    static constexpr glm::vec3 LOOK_AT{0.0f, 1.0f, 0.0f};
    // Centres, chosen so that each cube rests on the plane at y = 0. The middle one is drawn at
    // 1.5 times the size, so its half side is 0.5 * 1.5 = 0.75, the same as its height here.
    static constexpr glm::vec3 CUBES[3] = {{-2.5f, 0.5f, 0.0f}, {0.0f, 0.75f, -1.0f}, {2.5f, 0.5f, 0.5f}};
    static constexpr glm::vec3 GLOW{1.2f, 0.25f, 2.5f};
    // The light travels down and away from the camera, casting shadows towards +x, -z.
    static constexpr glm::vec3 SUN{0.3244f, -0.8111f, -0.4867f};

    // Handles from the renderer passed to build, so a scene cannot be carried over to another
    // renderer.
    MeshId cube, ground;
    MaterialId grey, colours[3], glow;

    static LitScene build(lit::LitRenderer& lit, Renderer& r) {
        LitScene s;
        s.cube = r.assets().add_mesh(cube_mesh(0.5f));
        s.ground = r.assets().add_mesh(quad_mesh(20.0f, 1.0f));
        lit::LitMaterial g;
        g.base_color = {0.214f, 0.214f, 0.214f, 1.0f};  // sRGB 0.5
        g.perceptual_roughness = 0.9f;
        s.grey = lit.add_material(g);
        const glm::vec4 c[3] = {{0.6f, 0.05f, 0.04f, 1.0f}, {0.05f, 0.5f, 0.08f, 1.0f}, {0.9f, 0.9f, 0.9f, 1.0f}};
        for (int i = 0; i < 3; ++i) {
            lit::LitMaterial m;
            m.base_color = c[i];
            m.perceptual_roughness = 0.4f;
            // Only the third cube is metal: its look depends on what it reflects, which the
            // environment light test measures.
            m.metallic = i == 2 ? 1.0f : 0.0f;
            s.colours[i] = lit.add_material(m);
        }
        lit::LitMaterial e;
        e.base_color = {0.1f, 0.1f, 0.1f, 1.0f};
        e.emissive = {40000.0f, 15000.0f, 3000.0f};  // cd/m²: far above the lit scene
        s.glow = lit.add_material(e);
        return s;
    }

    using Adjust = std::function<void(RenderWorld&, lit::LitWorld&)>;

    void extract(RenderWorld& w, lit::LitWorld& l, TargetHandle target, const Adjust& adjust = {}) const {
        ExtractedCamera cam;
        cam.pose = look_at(EYE, LOOK_AT, {0, 1, 0});
        // project repeats this lens and the two must stay equal, or the probes land on the wrong
        // pixels.
        cam.projection = Perspective{1.0471976f, 1.0f, 0.1f, 200.0f};
        cam.target = target;
        cam.width = WIDTH;
        cam.height = HEIGHT;
        w.cameras.push_back(cam);
        // Tests find objects by position: 0 is the ground, 1 to 3 are the cubes and the last is
        // the glowing one. Worlds must therefore arrive empty, and new objects belong in adjust.
        w.meshes.push_back({ground, grey, glm::mat4(1.0f)});
        for (int i = 0; i < 3; ++i) {
            glm::mat4 m(1.0f);
            m[3] = glm::vec4(CUBES[i], 1.0f);
            // The scale applies before the translation, so the cube grows about its own centre.
            if (i == 1) m = glm::scale(glm::translate(glm::mat4(1.0f), CUBES[i]), glm::vec3(1.5f));
            w.meshes.push_back({cube, colours[i], m});
        }
        glm::mat4 g = glm::scale(glm::translate(glm::mat4(1.0f), GLOW), glm::vec3(0.5f));
        w.meshes.push_back({cube, glow, g});

        lit::LitCamera lc;
        // Index into w.cameras, the entry pushed above.
        lc.camera = 0;
        lc.ev100 = 10.0f;
        lc.atmosphere = lit::Atmosphere::earth();
        lc.environment = lit::EnvironmentLight{};
        lc.contact_shadows = lit::ContactShadows{};
        lc.taa = lit::Taa{};
        lc.bloom = lit::Bloom{};
        lc.tonemap = lit::Tonemap{};
        l.cameras.push_back(lc);
        lit::DirectionalLight sun;
        sun.direction = SUN;
        sun.illuminance = 3000.0f;
        sun.disk_radius = 0.0047f;
        lit::DirectionalShadows shadows;
        shadows.cascades = {4, 0.1f, 60.0f, 6.0f, 0.2f};
        sun.shadows = shadows;
        sun.contact_shadows = true;
        l.directional.push_back(sun);
        l.ambient = glm::vec3(40.0f);  // cd/m²: sky light on shaded sides
        // Runs last, so it can reset or replace anything set above; an empty function is skipped.
        if (adjust) adjust(w, l);
    }

    // The pixel (x right, y down) where a world point lands.
    static glm::ivec2 project(const glm::vec3& p) {
        // Holds for the unmoved camera only; a test that moves the eye has to call pixel_of with
        // its own pose.
        return pixel_of(EYE, LOOK_AT, Perspective{1.0471976f, 1.0f, 0.1f, 200.0f}, p, WIDTH, HEIGHT);
    }
};

}  // namespace renderer::testing
