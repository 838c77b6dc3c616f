// The view and lights blocks (std140) and the renderer's fixed texture units.
// The C++ side states the same offsets in renderer/lit/blocks.hpp.
#ifndef VIEW_GLSL
#define VIEW_GLSL

layout(std140, binding = 0) uniform View {
    mat4 view;
    mat4 projection;
    mat4 view_projection;
    vec4 camera_position;
    mat4 inverse_view;
    mat4 inverse_projection;
    mat4 inverse_view_projection;
    mat4 previous_view_projection;
    mat4 unjittered_view_projection;
    vec4 viewport;      // x, y, width, height
    vec4 exposure_info; // EV100, exposure, mip bias, time wrapped at 3600 s
    vec4 jitter;        // this frame's and the previous frame's, in pixels
    uvec4 frame_info;   // frame number
};

#define MAX_DIRECTIONAL_LIGHTS 2
#define MAX_CASCADES 4
#define MAX_POINT_LIGHTS 16
#define MAX_POINT_SHADOWS 4

struct DirectionalLight {
    vec4 direction;      // towards the light; w: first shadow layer, -1 unshadowed
    vec4 color;          // rgb in lux; w: sun disk angular radius
    vec4 shadow;         // depth bias (m), normal bias (texels), cascade count, texel size
    vec4 cascade_far;
    mat4 cascade[MAX_CASCADES];
    vec4 disk;           // x: the disk's share of its full luminance; y: the mask's tile size (m), 0 none;
                         // z: the share that reaches surfaces (0 once the light is below the horizon);
                         // w: the last cascade's far bound, 0 unshadowed
    vec4 mask_right;     // the mask's frame: xyz right, w the camera's coordinate along it in the tile
    vec4 mask_up;        // xyz up, w the camera's coordinate along it
    vec4 cascade_normal_offset;  // each cascade's normal bias in metres (its texels' width times the bias)
};

struct PointLight {
    vec4 position;       // xyz; w: range
    vec4 color;          // rgb in candela; w: radius
    vec4 shadow;         // depth bias, normal bias, near, cube index (-1 unshadowed)
};

struct MediumTerm {
    vec4 scattering;     // rgb per metre; w: density falloff (1/m)
    vec4 absorption;     // rgb per metre; w: phase asymmetry g (Rayleigh when 0 and shape.y 0)
    vec4 shape;          // x: 0 exponential, 1 tent centred at y with half width z; w: phase kind
};

layout(std140, binding = 1) uniform Lights {
    vec4 ambient;        // rgb cd/m²; w: environment intensity
    uvec4 light_counts;  // directional, point, environment ready, contact shadow steps
    DirectionalLight directional[MAX_DIRECTIONAL_LIGHTS];
    PointLight points[MAX_POINT_LIGHTS];
    vec4 point_shadow_info;  // x: cube face size in texels; contact shadows: y thickness, z length, w light mask
    mat4 point_faces[MAX_POINT_SHADOWS * 6];
    vec4 planet;         // bottom radius, top radius, reach, enabled
    vec4 ground;         // ground albedo rgb
    MediumTerm medium[3];
    mat4 world_to_atmosphere;
};

layout(binding = 22) uniform sampler2D light_mask_0;  // the first directional light's mask
layout(binding = 23) uniform sampler2D light_mask_1;
layout(binding = 24) uniform sampler2DArrayShadow shadow_cascades;
layout(binding = 25) uniform sampler2DArrayShadow point_shadows;  // six layers per light
layout(binding = 26) uniform sampler2D transmittance_lut;
layout(binding = 27) uniform sampler2D sky_view_lut;
layout(binding = 28) uniform sampler3D aerial_lut;
layout(binding = 29) uniform samplerCube environment_map;
layout(binding = 30) uniform sampler2D ao_texture;
layout(binding = 31) uniform sampler2D depth_copy;

float view_exposure() { return exposure_info.y; }

#endif
