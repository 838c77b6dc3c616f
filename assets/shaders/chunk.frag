#version 450 core
// The chunk material. kind 0 draws blocks from the three layer arrays, lit by
// the sun with the layer's occlusion and glow; kind 1 draws water surfaces
// with their foam. The small inputs share one block in declaration order.
#include "common/blocks.glsl"
#include "common/lighting.glsl"

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

struct ReliefParams {
    ivec4 window;
    vec4 blend;
};

layout(std140, binding = 3) uniform ChunkExt {
    vec4 layers[48];
    vec4 fog;
    uint kind;
    vec4 ground_albedo;
    vec4 ground_sun;
    vec4 wind;
    LightParams light_params;
    float ssao_flat;
    ReliefParams relief_params;
    vec4 weather;
    vec4 base_color;
    vec4 surface;       // roughness, metallic, reflectance, index of refraction
    vec4 transmission;  // transmission, thickness, attenuation distance, back faces culled
    vec4 attenuation_color;
};

layout(binding = BINDING_100) uniform sampler2DArray albedo_array;
layout(binding = BINDING_102) uniform sampler2DArray normal_array;
layout(binding = BINDING_104) uniform sampler2DArray arm_array;
layout(binding = BINDING_107) uniform samplerCube sky_cube;
layout(binding = BINDING_118) uniform sampler2D cloud_shadow;
layout(binding = BINDING_122) uniform sampler2D relief_map;

layout(std430, binding = BINDING_110) readonly buffer Occupancy { uint occupancy[]; };
layout(std430, binding = BINDING_115) readonly buffer SkyLevels { uint sky_levels[]; };
layout(std430, binding = BINDING_116) readonly buffer BlockLight { uint block_light[]; };

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec2 v_uv;
layout(location = 2) flat in vec2 v_layer_flags;
layout(location = 3) in vec3 v_world;
layout(location = 4) in vec2 v_flow;
layout(location = 0) out vec4 out_color;

vec3 apply_fog(vec3 color) {
    float d = length(v_world - camera_position.xyz);
    float f = clamp((d - fog.x) / max(fog.y - fog.x, 1.0), 0.0, 1.0);
    return mix(color, ground_sun.rgb, f * fog.z);
}

void main() {
    vec3 n = normalize(v_normal);
    if (kind == 1u) {
        vec3 deep = attenuation_color.rgb * 0.45 + vec3(0.02, 0.06, 0.10);
        float foam = clamp(v_uv.x, 0.0, 1.0);
        vec3 water = mix(deep, vec3(0.9), foam);
        out_color = vec4(apply_fog(shade_lambert(water, n)), mix(0.72, 0.95, foam));
        return;
    }
    int layer = clamp(int(v_layer_flags.x + 0.5), 0, 47);
    vec4 params = layers[layer];
    vec3 uvw = vec3(v_uv * params.x, float(layer));
    vec3 albedo = texture(albedo_array, uvw).rgb;
    vec3 arm = texture(arm_array, uvw).rgb;
    vec3 tangent_normal = texture(normal_array, uvw).xyz * 2.0 - 1.0;
    // A light tilt of the face normal by the layer's normal map.
    vec3 t = abs(n.y) > 0.5 ? vec3(1.0, 0.0, 0.0) : normalize(cross(vec3(0.0, 1.0, 0.0), n));
    vec3 b = cross(n, t);
    vec3 shading_normal = normalize(n + 0.5 * (tangent_normal.x * t + tangent_normal.y * b));
    vec3 lit = shade_lambert(albedo, shading_normal) * mix(1.0, arm.r, 0.6) * ssao_flat;
    vec4 glow = light_params.emission[layer];
    lit += albedo * glow.rgb * 2.0;
    out_color = vec4(apply_fog(lit), 1.0);
}
