#pragma once
// The camera, sun and sky of the GPU benchmarks' lit frames: one camera looking from `eye` at
// `at` into `target`, exposed at EV100 14 under the earth's atmosphere, and a shadowing sun.
#include <glm/glm.hpp>

#include "renderer/lit/lit_renderer.hpp"

namespace client::bench {

inline void add_lit_view(renderer::RenderWorld& rw, renderer::lit::LitWorld& l, glm::vec3 eye, glm::vec3 at,
                         renderer::TargetHandle target, std::uint32_t width, std::uint32_t height) {
    renderer::ExtractedCamera cam;
    cam.pose = renderer::look_at(eye, at, {0.0f, 1.0f, 0.0f});
    renderer::Perspective lens;
    lens.aspect = float(width) / float(height);
    lens.far = 2000.0f;
    cam.projection = lens;
    cam.target = target;
    cam.width = width;
    cam.height = height;
    rw.cameras.push_back(cam);
    renderer::lit::LitCamera lc;
    lc.ev100 = 14.0f;
    lc.atmosphere = renderer::lit::Atmosphere::earth();
    lc.tonemap = renderer::lit::Tonemap{};
    l.cameras.push_back(lc);
    renderer::lit::DirectionalLight sun;
    sun.direction = glm::normalize(glm::vec3(-0.4f, -0.8f, -0.3f));
    sun.shadows = renderer::lit::DirectionalShadows{};
    l.directional.push_back(sun);
    l.ambient = glm::vec3(4000.0f);
}

}  // namespace client::bench
