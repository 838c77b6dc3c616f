#version 450 core
// Scene colour (with bloom mixed in) through the tone-mapping table, with a
// little noise against banding; written to the camera's own target, or for SMAA to the picture
// it reads, with the encoded luma its edges are judged by in alpha.
#include "common/view.glsl"
layout(binding = 0) uniform sampler2D scene;
layout(binding = 1) uniform sampler2D bloom_texture;
layout(binding = 2) uniform sampler3D tonemap_table;
layout(std140, binding = 3) uniform Tonemap {
    vec4 tonemap;  // bloom blend factor (0: none), table on, deband, table log2 range low
    vec4 range;    // table log2 range high, luma in alpha
};
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

// A variant fixes which steps run (a software rasteriser runs both sides of every branch);
// without one, the uniform block chooses.
#ifndef BLOOM_ON
#define BLOOM_ON (tonemap.x > 0.0)
#endif
#ifndef TABLE_ON
#define TABLE_ON (tonemap.y > 0.5)
#endif
#ifndef DEBAND_ON
#define DEBAND_ON (tonemap.z > 0.5)
#endif
#ifndef LUMA_ALPHA
#define LUMA_ALPHA (range.y > 0.5)
#endif

// Interleaved gradient noise: steady, cheap and without visible pattern.
float gradient_noise(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

void main() {
    vec3 c = texture(scene, v_uv).rgb;
    if (BLOOM_ON) c = mix(c, texture(bloom_texture, v_uv).rgb, tonemap.x);
    c = max(c, vec3(0.0));
    if (TABLE_ON) {
        vec3 lg = (log2(c + 1e-6) - tonemap.w) / (range.x - tonemap.w);
        vec3 size = vec3(textureSize(tonemap_table, 0));
        vec3 coord = (clamp(lg, 0.0, 1.0) * (size - 1.0) + 0.5) / size;
        c = texture(tonemap_table, coord).rgb;
    } else {
        c = clamp(c, 0.0, 1.0);
    }
    if (DEBAND_ON) {
        // About half an 8-bit step of noise, in the encoded space's terms.
        float n = gradient_noise(gl_FragCoord.xy + float(frame_info.x % 64u) * 5.588238) - 0.5;
        vec3 encoded = pow(c, vec3(1.0 / 2.2)) + n / 255.0;
        c = pow(max(encoded, vec3(0.0)), vec3(2.2));
    }
    // Once a pixel here, not once for each of the seven neighbours whose edges read it there.
    float luma = LUMA_ALPHA ? dot(pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2)), vec3(0.2126, 0.7152, 0.0722)) : 1.0;
    out_color = vec4(c, luma);
}
