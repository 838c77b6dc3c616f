// The burnt decals' material block (std140): the chunk material's light
// parameters, params.y 1 while the light clock runs and z its pinned time,
// then the clock's base (x) and the char-look switch (y), then the chunk
// material's layer table (uv scale in x, flags in w).
#ifndef BURNT_COMMON_GLSL
#define BURNT_COMMON_GLSL

struct LightParams {
    vec4 law;
    vec4 params;
    vec4 emission[48];
    vec4 aid;
};

layout(std140, binding = 3) uniform BurntDecal {
    LightParams light_params;
    vec4 clock;
    vec4 layers[48];
};

// Seconds on the clock the marks were stamped with.
float burnt_now() {
    float wrapped = light_params.params.y > 0.5 ? exposure_info.w : light_params.params.z;
    return clock.x + wrapped;
}

#endif
