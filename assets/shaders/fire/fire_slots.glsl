// The fire's slot model on the GPU, the same hash, keys, groups, timings and
// colours as the processor's evaluators (client/fire/slots.cpp): every slot is
// a pure function of its source, its number and the fire clock.
#ifndef FIRE_SLOTS_GLSL
#define FIRE_SLOTS_GLSL

uint lowbias32(uint x) {
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}
float unit(uint h) { return float(h >> 8u) * (1.0 / 16777216.0); }

// The wrapped difference of two fire-clock times, in [-1800, 1800).
float wrapped(float d) { return mod(d + 1800.0, 3600.0) - 1800.0; }
// A slot's random unit: [0, 1) from the hash of its key and draw number.
float unit_hash(uint x) { return unit(lowbias32(x)); }

// The glow ramp from dark red (0) to white-hot (4).
vec3 glow(float g) {
    const vec3 STOPS[5] = vec3[5](vec3(0.8, 0.12, 0.03), vec3(2.2, 0.4, 0.06), vec3(4.2, 1.6, 0.25), vec3(6.0, 4.0, 1.2),
                                  vec3(7.0, 6.2, 4.5));
    g = clamp(g, 0.0, 3.999);
    float f = floor(g);
    int i = int(f);
    return STOPS[i] + (STOPS[i + 1] - STOPS[i]) * (g - f);
}

vec3 ember_arc(vec3 o, vec3 v, float ground, float t) {
    float g = sqrt(max(0.0, 19.6 * (o.y - ground) + v.y * v.y));
    float land = (v.y + g) / 9.8;
    if (t < land) {
        float d = (1.0 - exp(-0.4 * t)) / 0.4;
        return vec3(o.x + v.x * d, o.y + v.y * t - 4.9 * t * t, o.z + v.z * d);
    }
    float tau = min(t - land, 2.0 * 0.45 * g / 9.8);
    float kept = exp(-0.4 * land);
    float d0 = (1.0 - kept) / 0.4, d1 = 0.7 * kept * (1.0 - exp(-0.4 * tau)) / 0.4;
    return vec3(o.x + v.x * d0 + v.x * d1, ground + max(0.0, 0.45 * g * tau - 4.9 * tau * tau), o.z + v.z * d0 + v.z * d1);
}

// Blast slot j of count, from the burst's class, seed and start: sparks, smoke, then debris.
// kind 2 is an empty slot.
void blast_slot(uint j, uint count, float t, uint cls, uint seed, float start, vec2 wind, out vec3 pos, out float size,
                out vec3 colour, out uint kind) {
    pos = vec3(0.0);
    size = 0.0;
    colour = vec3(0.0);
    kind = 2u;
    if (cls < 1u || cls > 3u) return;
    float e = wrapped(t - start);
    uvec3 counts = cls == 1u ? uvec3(60u, 20u, 8u) : (cls == 2u ? uvec3(350u, 120u, 40u) : uvec3(700u, 240u, 80u));
    uint g = counts.x + counts.y + counts.z;
    uint key = seed ^ lowbias32(j | 0x50000u);
    const float TAU = 6.28318530718;
    if (j < (count * counts.x + g / 2u) / g) {
        float life = 0.9 + 0.6 * unit_hash(key ^ 1u);
        if (!(e >= 0.0 && e < life)) return;
        float phi = 1.3 * unit_hash(key ^ 4u), theta = TAU * unit_hash(key ^ 3u);
        float speed = cls == 1u ? 0.5 : (cls == 2u ? 1.0 : 1.26);
        float d = (4.0 + 5.0 * unit_hash(key ^ 5u)) * speed;
        float u = 1.0 - exp(-2.0 * e), n = e / life;
        pos = vec3(0.5 * u * d * cos(theta) * cos(phi), 0.5 * u * (d * sin(phi) + 2.5) - 1.5 * e + 1.2,
                   0.5 * u * d * sin(theta) * cos(phi));
        size = (1.0 - 0.5 * n) * (0.14 + 0.06 * unit_hash(key ^ 6u));
        colour = glow(min(4.0 * clamp(1.0 - n, 0.0, 0.999), 3.999)) * 0.55 * 1.2;
        kind = 0u;
    } else if (j < (count * (counts.x + counts.y) + g / 2u) / g) {
        float e2 = e - (0.4 + 0.6 * unit_hash(key ^ 2u));
        float life = 3.0 + 2.5 * unit_hash(key ^ 1u);
        if (!(e2 >= 0.0 && e2 < life)) return;
        float rho = 1.8 * sqrt(unit_hash(key ^ 3u)), theta = TAU * unit_hash(key ^ 4u), n = e2 / life;
        float drift = 3.0 * e2 - 3.0 * (1.0 - exp(-0.6 * e2)) / 0.6;
        pos = vec3(rho * cos(theta) + wind.x * drift,
                   1.0 + 3.0 * unit_hash(key ^ 5u) + 0.7 * e2 + 2.0 * (0.2 + 0.5 * unit_hash(key ^ 6u)) * (1.0 - exp(-0.5 * e2)),
                   rho * sin(theta) + wind.y * drift);
        size = (n > 0.75 ? 4.0 * (1.0 - n) : 1.0) * (0.2 + 0.1 * unit_hash(key ^ 7u)) * (1.0 + 0.8 * n);
        float q = 0.15 + 0.06 * unit_hash(key ^ 8u);
        colour = vec3(q, 0.97 * q, 0.94 * q);
        kind = 1u;
    } else {
        float life = 1.5 + unit_hash(key ^ 1u);
        if (!(e >= 0.0 && e < life)) return;
        float theta = TAU * unit_hash(key ^ 3u), speed = 2.0 + 4.0 * unit_hash(key ^ 4u);
        vec3 v = vec3(speed * cos(theta), 3.0 + 4.0 * unit_hash(key ^ 5u), speed * sin(theta));
        pos = ember_arc(vec3(0.0, 1.2, 0.0), v, 0.0, e);
        size = 0.05;
        float f = 1.0 - e / life;
        colour = 1.6 * vec3(1.2 + 3.8 * f, 0.2 + 2.2 * f * f, 0.03 + 0.6 * f * f * f);
        kind = 0u;
    }
}

#endif
