#version 450 core
#include "ui_instance.glsl"

layout(location = 0) in vec2 in_corner;

layout(location = 0) out vec2 v_pos;
layout(location = 2) out vec2 v_uv;
// The whole instance, constant over the quad: a software rasteriser reads a storage buffer at a
// per-pixel index lane by lane, which made the UI pixels the dearest of a loading screen there.
layout(location = 3) flat out vec4 v_instance[12];

void main() {
    uint i = batch_base + uint(gl_InstanceID);
    UiInstance d = instances[i];
    // Boxes get a pixel of room for their anti-aliased edge.
    float pad = d.params.z == 0.0 ? 1.0 : 0.0;
    vec2 lo = d.rect.xy - pad;
    vec2 hi = d.rect.zw + pad;
    vec2 p = mix(lo, hi, in_corner);
    v_pos = p;
    v_instance = vec4[12](d.rect, d.clip, d.fill, d.fill_end, d.params, d.radius, d.border_width, d.border_left,
                          d.border_right, d.border_top, d.border_bottom, d.uv);
    vec2 t = (p - d.rect.xy) / max(d.rect.zw - d.rect.xy, vec2(1e-6));
    v_uv = mix(d.uv.xy, d.uv.zw, t);
    // A turned box or picture turns its corners about its centre; the fragment stage keeps
    // working in the box's own axes.
    vec2 screen = p;
    if (d.params.z != 1.0 && d.params.w != 0.0) {
        vec2 c = (d.rect.xy + d.rect.zw) * 0.5;
        float s = sin(d.params.w), k = cos(d.params.w);
        screen = c + mat2(k, s, -s, k) * (p - c);
    }
    vec2 ndc = screen / viewport * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
}
