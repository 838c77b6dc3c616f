#version 450 core
// The march over the scene: the clouds' colour is premultiplied by their cover, so the blend
// keeps (1 - cover) of what is behind. A full-resolution pixel nearer than where the clouds
// begin keeps the scene, so the reduced march does not bleed over near edges.
#include "clouds/density.glsl"
#include "clouds/view_common.glsl"

layout(binding = CLOUD_UNIT_MARCH_COLOR) uniform sampler2D march_color;
layout(binding = CLOUD_UNIT_MARCH_DEPTH) uniform sampler2D march_depth;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
    ivec2 size = textureSize(march_color, 0);
    ivec2 t = clamp(ivec2(v_uv * vec2(size)), ivec2(0), size - 1);
    vec4 c = texelFetch(march_color, t, 0);
    float begins = texelFetch(march_depth, t, 0).r;
    if (c.a <= 0.0 || cloud_scene_distance(v_uv) < begins) discard;
    out_color = c;
}
