#include "client/sky/overcast.hpp"

#include <algorithm>
#include <cmath>

#include "client/clouds/cover.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "engine/stages.hpp"

namespace client::sky {
namespace {

float smooth(float x) { return x * x * (3.0f - 2.0f * x); }

glm::vec3 toward_grey(const glm::vec3& c, float f) {
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return c * (1.0f - f) + glm::vec3(l) * f;
}

}  // namespace

float overcast_factor(std::optional<float> camera_y, std::optional<float> cover) {
    const float h = camera_y.value_or(0.0f) - 200.0f;
    const float c = cover.value_or(0.0f) - 0.65f;
    const float a = std::clamp(h / 5.0f, 0.0f, 1.0f), b = std::clamp(c / 0.3f, 0.0f, 1.0f);
    return std::round(64.0f * smooth(b) * (1.0f - smooth(a))) / 64.0f;
}

std::vector<renderer::lit::MediumTerm> overcast_medium(float f) {
    std::vector<renderer::lit::MediumTerm> terms = renderer::lit::Atmosphere::earth().medium;
    for (auto& t : terms) {
        t.scattering = toward_grey(t.scattering, f);
        t.absorption = toward_grey(t.absorption, f);
    }
    return terms;
}

namespace {

class OvercastAtmosphere {
public:
    void operator()(engine::World& w) {
        std::optional<float> height;
        const auto cam = visuals::game_camera(w);
        if (const visuals::Transform* t = cam ? w.get<visuals::Transform>(*cam) : nullptr) height = t->translation.y;
        const auto* cover = w.get_resource<clouds::CloudCover>();
        const float f = overcast_factor(height, cover ? std::optional(cover->cover) : std::nullopt);
        if (f == last_) return;
        bool replaced = false;
        w.query<visuals::AtmosphereC>().each([&](visuals::AtmosphereC& a) {
            a.atmosphere.medium = overcast_medium(f);
            replaced = true;
        });
        if (replaced) last_ = f;
    }

private:
    float last_ = 0.0f;
};

}  // namespace

void OvercastPlugin::build(engine::App& app) const {
    app.add_systems(engine::Update, engine::system("client::sky::overcast_atmosphere", OvercastAtmosphere{}));
}

}  // namespace client::sky
