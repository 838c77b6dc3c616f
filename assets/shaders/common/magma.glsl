// The magma surface: molten heat churning under a dark crust that cracks open and closes
// again, with bubbles rising through the hot parts and bursting. Everything follows the
// light clock, so a pinned clock gives the same picture every run, and everything repeats
// with the clock's hour, so its wrap shows no jump.

// Emission codes of the layers that draw this surface (fire detail on and low).
bool magma_code(float code) { return code > 3.5 && code < 5.5; }

// The heat noise's time axis, in cells per clock hour; the lattice wraps after that many, so
// every octave steps along it a whole number of cells per hour.
const float MAGMA_TIME_CELLS = 360.0;
// The crust drifts on a circle that it goes round this many times an hour.
const float MAGMA_DRIFT_TURNS = 60.0;
// Bubbles: a cell's cycle in seconds (the hour holds a whole number of them) and cell size in blocks.
const float MAGMA_BUBBLE_CYCLE = 2.5;
const float MAGMA_BUBBLE_CELL = 0.5;
// The texture's seams are melt seen through the crust's cracks, hotter than the layer's plain
// glow: a lone block still shows as a light source beside sunlit ground.
const float MAGMA_SEAM_GLOW = 2.0;

float magma_hash(ivec3 c) {
    uint h = uint(c.x) * 0x8da6b343u ^ uint(c.y) * 0xd8163841u ^ uint(c.z) * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return float(h >> 8) * (1.0 / 16777216.0);
}

// Smooth value noise in [0, 1] over a surface point and time cell z (wrapping with the hour).
float magma_noise(vec2 p, float z) {
    vec3 q = vec3(p, z);
    vec3 i = floor(q);
    vec3 f = q - i;
    f = f * f * (3.0 - 2.0 * f);
    ivec2 c = ivec2(i.xy);
    int z0 = int(mod(i.z, MAGMA_TIME_CELLS));
    int z1 = int(mod(i.z + 1.0, MAGMA_TIME_CELLS));
    float a = mix(mix(magma_hash(ivec3(c, z0)), magma_hash(ivec3(c + ivec2(1, 0), z0)), f.x),
                  mix(magma_hash(ivec3(c + ivec2(0, 1), z0)), magma_hash(ivec3(c + ivec2(1, 1), z0)), f.x), f.y);
    float b = mix(mix(magma_hash(ivec3(c, z1)), magma_hash(ivec3(c + ivec2(1, 0), z1)), f.x),
                  mix(magma_hash(ivec3(c + ivec2(0, 1), z1)), magma_hash(ivec3(c + ivec2(1, 1), z1)), f.x), f.y);
    return mix(a, b, f.z);
}

struct MagmaLook {
    float albedo;  // factor on the texture's colour: the crust is dark rock
    float glow;    // factor on the layer's glow
    float bubble;  // 0..1, a bubble's share of the fragment (its own bright colour)
    float hot;     // 0..1, how far the melt's glow has turned from the layer's orange to yellow heat
};

// The look at a world point of a face with the given axis normal, at clock time t (seconds).
// brightness: the layer texture's brightest channel there, 0..1. The texture's bright seams
// between its dark plates show the melt under the crust wherever the crust lies, so a lone
// block never goes dark; the plates glow only where the melt is open.
MagmaLook magma_look(vec3 world, ivec3 face_normal, float t, float brightness) {
    float seam = smoothstep(0.5, 0.9, brightness);
    vec2 p = face_normal.y != 0 ? world.xz : (face_normal.x != 0 ? world.zy : world.xy);
    float z = t * (MAGMA_TIME_CELLS / 3600.0);
    float turn = t * (6.2831853 * MAGMA_DRIFT_TURNS / 3600.0);
    vec2 drift = 0.7 * vec2(cos(turn), sin(turn));
    // A warped two-octave heat field: the warp stretches the crust into plates and veins.
    vec2 q = p * 0.8 + drift;
    vec2 warp = vec2(magma_noise(q * 0.7, z), magma_noise(q * 0.7 + vec2(31.7, 17.3), z + 101.0)) - 0.5;
    vec2 r = q + 1.4 * warp;
    float heat = 0.65 * magma_noise(r, z + 211.0) + 0.35 * magma_noise(r * 2.3 + vec2(-7.1, 5.3), 2.0 * z + 409.0);
    float molten = max(smoothstep(0.47, 0.57, heat), seam);

    MagmaLook look;
    look.albedo = mix(0.05, 1.0, molten);
    look.glow = max(mix(0.0, 0.9 + 2.2 * clamp(heat - 0.5, 0.0, 0.5), molten), MAGMA_SEAM_GLOW * seam);
    look.hot = smoothstep(0.9, 2.0, look.glow);

    // A bubble per cell and cycle for some of the cells, on molten ground and through the thin
    // crust at its edge, where it shows most: it swells
    // and bursts at the end of its cycle.
    vec2 bp = p / MAGMA_BUBBLE_CELL;
    ivec2 cell = ivec2(floor(bp));
    float start = magma_hash(ivec3(cell, 7)) * MAGMA_BUBBLE_CYCLE;
    float cycle = floor((t + start) / MAGMA_BUBBLE_CYCLE);
    float age = fract((t + start) / MAGMA_BUBBLE_CYCLE);
    ivec3 key = ivec3(cell, int(mod(cycle, 3600.0 / MAGMA_BUBBLE_CYCLE)) + 16);
    vec2 centre = vec2(cell) + 0.25 + 0.5 * vec2(magma_hash(key), magma_hash(key + ivec3(0, 0, 5000)));
    float radius = 0.06 + 0.19 * age;
    float shown = step(magma_hash(key + ivec3(0, 0, 9000)), 0.35) * step(age, 0.9) * smoothstep(0.36, 0.44, heat);
    look.bubble = shown * (1.0 - smoothstep(0.7 * radius, radius, length(bp - centre)));
    return look;
}
