#version 450 core
// A heat-haze card redraws the opaque scene behind it, displaced by ripples that
// rise through the card: strongest low in its middle, nothing at its edges, so
// the card has no visible outline. The displacement scales with the card's size
// on screen and its strength (0.7 over magma, 1 over fire). Where the displaced
// point lies in front of the card (a wall between the viewer and the fire) the
// card shows the scene undisplaced, so nothing near bleeds into the haze.
#include "common/view.glsl"

layout(binding = 5) uniform sampler2D opaque_copy;

layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in float v_strength;
layout(location = 2) flat in float v_phase;
layout(location = 0) out vec4 out_color;

// Displacement at its fullest, as a share of the card's height on screen, and its cap in pixels.
const float REACH = 0.012;
const float MOST_PIXELS = 10.0;

void main() {
    vec2 screen = gl_FragCoord.xy / viewport.zw;
    float u = v_uv.x, v = v_uv.y;  // v is 0 at the card's top, 1 at its foot
    float across = smoothstep(0.0, 0.4, 1.0 - abs(2.0 * u - 1.0));
    float along = smoothstep(0.0, 0.5, v) * smoothstep(0.0, 0.15, 1.0 - v);
    float t = exposure_info.w + v_phase;
    // Ripples that travel up the card (towards v = 0) with the time.
    vec2 wave = vec2(0.6 * sin(19.0 * v + 5.0 * t + 3.0 * u) + 0.4 * sin(31.0 * v + 7.3 * t - 5.0 * u),
                     0.5 * sin(13.0 * u + 23.0 * v + 6.1 * t));
    float card_pixels = 1.0 / max(fwidth(v), 1e-5);
    float reach = min(REACH * card_pixels, MOST_PIXELS) * v_strength * across * along;
    vec2 shifted = screen + wave * reach / viewport.zw;
    // Reversed depth: a larger value is nearer the viewer.
    if (texture(depth_copy, shifted).r > gl_FragCoord.z) shifted = screen;
    out_color = texture(opaque_copy, shifted);
}
