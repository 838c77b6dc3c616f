#version 450 core
#include "common/lighting.glsl"

layout(std140, binding = 3) uniform Material {
    vec4 base_color;
};

#ifdef TEXTURED
layout(binding = 0) uniform sampler2D albedo_map;
#endif

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    vec3 albedo = base_color.rgb;
#ifdef TEXTURED
    albedo *= texture(albedo_map, v_uv).rgb;
#endif
#ifdef UNLIT
    out_color = vec4(albedo, base_color.a);
#else
    out_color = vec4(shade_lambert(albedo, v_normal), base_color.a);
#endif
}
