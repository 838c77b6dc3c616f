#version 450 core
// The surface behind this pixel, from the depth copy, in the decal's box: inside it the mask's
// colour is blended over the scene.
#include "common/view.glsl"

struct Decal {
    mat4 model;
    mat4 inverse_model;
    vec4 params;  // x: mask layer, y: opacity
};
layout(std430, binding = 0) readonly buffer Decals { Decal decals[]; };
layout(binding = 0) uniform sampler2DArray masks;

layout(location = 0) flat in uint v_decal;
layout(location = 0) out vec4 out_color;

void main() {
    float depth = texelFetch(depth_copy, ivec2(gl_FragCoord.xy), 0).r;
    if (depth <= 0.0) discard;  // the sky: nothing to lie on
    vec2 uv = gl_FragCoord.xy / viewport.zw;
    vec4 world = inverse_view_projection * vec4(uv * 2.0 - 1.0, depth, 1.0);
    vec3 local = (decals[v_decal].inverse_model * vec4(world.xyz / world.w, 1.0)).xyz;
    if (any(greaterThan(abs(local), vec3(0.5)))) discard;
    vec4 mask = texture(masks, vec3(local.xy + 0.5, decals[v_decal].params.x));
    float a = mask.a * decals[v_decal].params.y;
    if (a <= 0.0) discard;
    out_color = vec4(mask.rgb, a);
}
