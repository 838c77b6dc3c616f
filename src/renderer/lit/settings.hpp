#pragma once
// What a camera and the lights ask of the lit renderer. A feature is off
// when its setting is absent: its pass does not run and its inputs read
// neutral (unshadowed, no sky, no bloom).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "renderer/assets.hpp"

namespace renderer::lit {

struct CascadeConfig {
    std::uint32_t count = 4;
    float near = 0.1f;
    float far = 150.0f;
    float first_far_bound = 10.0f;
    float overlap = 0.2f;
};

struct DirectionalShadows {
    CascadeConfig cascades;
    float depth_bias = 0.02f;  // metres
    float normal_bias = 1.8f;  // texels
};

// A texture laid over the world along a directional light: its first channel scales the light
// where it falls. It covers a square of the plane across the light, 2 · `half_extent` metres a
// side, in the frame that looks along the light with +Y up (right = normalise(Y × towards the
// light), up = towards the light × right; right = (0, 0, −1) for a light straight overhead),
// and repeats over the world. Texel u runs against right and v along up, with the centre of the
// texture (0.5, 0.5) over the world's origin.
struct LightMask {
    TextureId image;
    float half_extent = 512.0f;
};

struct DirectionalLight {
    glm::vec3 direction{0.0f, -1.0f, 0.0f};  // the way the light travels
    glm::vec3 color{1.0f};
    float illuminance = 100000.0f;  // lux
    std::optional<DirectionalShadows> shadows;
    // Angular radius of the sun disk drawn in the sky, radians; 0: none.
    float disk_radius = 0.0f;
    // The disk's share of its full luminance (fades it in and out).
    float disk_intensity = 1.0f;
    // Short screen-space shadows where the camera asks for them (first two lights).
    bool contact_shadows = false;
    // Used when the device has the units for it (light_masks_usable) and the image is there.
    std::optional<LightMask> mask;
};

struct PointShadows {
    float depth_bias = 0.08f;  // metres
    float normal_bias = 0.6f;  // texels
    float near = 0.1f;         // metres
};

struct PointLight {
    glm::vec3 position{0.0f};
    glm::vec3 color{1.0f};
    float intensity = 800.0f;  // lumens
    float range = 20.0f;
    float radius = 0.0f;
    // The first four lights with shadows get a cube shadow map each.
    std::optional<PointShadows> shadows;
};

// One term of the atmosphere's medium: how its density falls with height,
// how it scatters, and what it scatters and absorbs.
struct MediumTerm {
    enum class Falloff : std::uint8_t { Exponential, Tent };
    enum class Phase : std::uint8_t { Rayleigh, HenyeyGreenstein, None };
    Falloff falloff = Falloff::Exponential;
    float scale = 8000.0f;       // exponential: scale height; tent: half width (m)
    float centre = 0.0f;         // tent: the height of its peak (m)
    Phase phase = Phase::Rayleigh;
    float asymmetry = 0.0f;      // Henyey-Greenstein g
    glm::vec3 scattering{0.0f};  // per metre at full density
    glm::vec3 absorption{0.0f};
    friend bool operator==(const MediumTerm&, const MediumTerm&) = default;
};

struct Atmosphere {
    float bottom_radius = 6360000.0f;
    float top_radius = 6460000.0f;
    glm::vec3 ground_albedo{0.3f};
    float reach = 32000.0f;  // aerial perspective's far end (m)
    std::vector<MediumTerm> medium;  // up to 3
    glm::mat4 transform{1.0f};       // the atmosphere entity's transform; its origin is the ground below it
    friend bool operator==(const Atmosphere&, const Atmosphere&) = default;

    // Rayleigh, Mie and ozone as on Earth.
    static Atmosphere earth();
};

struct Bloom {
    float intensity = 0.15f;
    float low_frequency_boost = 0.7f;
    float low_frequency_curvature = 0.95f;
    float high_pass_frequency = 1.0f;
    float threshold = 0.0f;
    std::uint32_t max_mip_dimension = 512;
};

// Environment light made from the atmosphere into a prefiltered cube.
struct EnvironmentLight {
    std::uint32_t size = 128;  // 128 or 512
    float intensity = 1.0f;
    // Remake the cube this frame; extraction sets it, the environment hook may clear it.
    bool regenerate = true;
};

// Screen-space shadows of small detail: a march towards the light over the
// prepass depth. Off with no steps.
struct ContactShadows {
    std::uint32_t steps = 8;
    float thickness = 0.1f;  // metres a surface is taken to extend behind its depth
    float length = 0.3f;     // metres marched
};

struct Taa {
    bool reset = false;  // drop the history this frame
};

// Morphological anti-aliasing of the tone-mapped picture, the choice of
// cameras without TAA.
struct Smaa {
    enum class Preset : std::uint8_t { Low, Medium, High, Ultra };
    Preset preset = Preset::High;
};

// Colour grading applied before the tone curve, in linear light.
struct ColorGrading {
    float exposure = 0.0f;        // stops
    float temperature = 0.0f;     // -1 (blue) to 1 (amber)
    float tint = 0.0f;            // -1 (green) to 1 (magenta)
    float hue = 0.0f;             // radians
    float post_saturation = 1.0f;
    float shadows_saturation = 1.0f, shadows_contrast = 1.0f, shadows_gamma = 1.0f, shadows_gain = 1.0f, shadows_lift = 0.0f;
    float midtones_saturation = 1.0f, midtones_contrast = 1.0f, midtones_gamma = 1.0f, midtones_gain = 1.0f,
          midtones_lift = 0.0f;
    float highlights_saturation = 1.0f, highlights_contrast = 1.0f, highlights_gamma = 1.0f, highlights_gain = 1.0f,
          highlights_lift = 0.0f;
    friend bool operator==(const ColorGrading&, const ColorGrading&) = default;
};

struct Tonemap {
    ColorGrading grading;
    bool deband = true;
    friend bool operator==(const Tonemap&, const Tonemap&) = default;
};

// The lit settings of one camera of the render world, by its index there.
struct LitCamera {
    std::uint32_t camera = 0;
    float ev100 = 10.0f;
    std::optional<Atmosphere> atmosphere;  // the sky pass and aerial tables
    std::optional<EnvironmentLight> environment;  // needs the atmosphere
    std::optional<ContactShadows> contact_shadows;
    std::optional<Taa> taa;
    std::optional<Smaa> smaa;  // after the tone mapping
    std::optional<Bloom> bloom;
    std::optional<Tonemap> tonemap;  // absent: linear pre-exposed colour, clamped
    // A moving camera on a software rasteriser may keep its farther cascades a few frames: with a
    // period above 1, cascade 2 is fitted and drawn again every second frame and cascade 3 on the
    // other frames, every fourth of them with a period of 4 or more, each kept map sampled with
    // the matrix it was drawn with. Kept only while this is the one lit camera and its layers
    // still hold that depth; 1: every cascade every frame.
    std::uint32_t far_cascade_period = 1;
};

struct LitWorld {
    std::vector<LitCamera> cameras;
    std::vector<DirectionalLight> directional;  // the first two are used
    std::vector<PointLight> points;             // the first 16 are used
    glm::vec3 ambient{0.0f};                    // cd/m²
    float time = 0.0f;                          // seconds
    // Texels a side of every directional cascade's map, one setting for all lights; 0: the
    // renderer's own (LitOptions). A new size makes the maps again.
    std::uint32_t shadow_map_size = 0;

    void clear() {
        cameras.clear();
        directional.clear();
        points.clear();
        ambient = glm::vec3(0.0f);
        shadow_map_size = 0;
    }
};

}  // namespace renderer::lit
