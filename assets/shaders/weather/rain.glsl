// The rain pass's block (192 bytes, std140): written per view by the weather's rain drawing.
// The colour is the rain's luminance before the view's exposure; shape.y is the shortest
// streak on screen in pixels, so far streaks stay streaks.
#ifndef RAIN_GLSL
#define RAIN_GLSL

layout(std140, binding = 3) uniform Rain {
    mat4 clip_from_local;  // world position minus the camera to clip space
    vec4 rain_camera;      // xyz: camera; w: the clock's wrapped seconds
    vec4 fall;             // slant x, slant z, fall speed (m/s), streak (m in 1/60 s)
    vec4 shape;            // radius, shortest streak (px), focal length (px), 0
    vec4 rain_color;       // rgb luminance
    vec4 rain_viewport;    // x, y, width, height
    vec4 rain_target;      // width, height
    uvec4 counts;          // drops, splashes
    ivec4 occlusion;       // xy: world block of the map's first texel column and row
};

// The share of a pixel a streak (across -1..1, along 0..1) or a splash's ring covers.
float rain_cover(vec2 uv, float alpha, uint splash) {
    float cover;
    if (splash == 0u) {
        cover = (1.0 - uv.x * uv.x) * smoothstep(0.0, 0.3, uv.y) * 0.45;
    } else {
        float r = length(uv);
        cover = smoothstep(0.6, 0.85, r) * (1.0 - smoothstep(0.85, 1.0, r)) * 0.5;
    }
    return clamp(cover * alpha, 0.0, 1.0);
}

#endif
