// A block layer's glow in the lit renderer: its luminance and the ease under the knee. The
// chunk vertex shader works out the ease, which depends only on the face's layer and the
// frame's exposure, once per vertex.
#ifndef LAYER_GLOW_GLSL
#define LAYER_GLOW_GLSL
#include "common/view.glsl"

// Luminance of an emitting layer at glow 1, cd/m²: that of white ground under full daylight
// (130000 lux over pi), so a glowing block stands out by day as a lit lamp does.
const float LAYER_GLOW_NITS = 41380.0;
// The most a glowing layer's brightest channel puts out once exposed: half the tone curve's
// white point (8), so a dark-adapted eye sees a glowing face bright with its colour and
// pattern rather than clipped to white.
const float LAYER_GLOW_KNEE = 4.0;

// The factor that eases a layer's exposed glow under the knee, sharply, so a glow that is bright
// by day keeps all of it. It takes the layer's own glow colour, not the texel's, so a face's
// pattern (a lantern's frame about its panel, magma's crust) keeps its contrast under any exposure.
float layer_glow_ease(vec3 glow) {
    float e = max(glow.r, max(glow.g, glow.b)) * LAYER_GLOW_NITS * view_exposure();
    return 1.0 / pow(1.0 + pow(e / LAYER_GLOW_KNEE, 4.0), 0.25);
}

#endif
