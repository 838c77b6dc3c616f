#pragma once
// What the checks' eight-ray walks share: whether the processor has AVX2 (the walks keep a scalar
// path for those without), and the moves between lanes and arrays they make on every step.
#if defined(__x86_64__)
#include <cstdint>

#include <immintrin.h>

namespace client::scenes::kit {

inline bool ray_setup_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_i(const std::int32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store_i(std::int32_t* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}
// All ones in the lanes whose bit is set.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lane_mask(int bits) {
    alignas(32) std::int32_t m[8];
    for (int i = 0; i < 8; ++i) m[i] = (bits >> i) & 1 ? -1 : 0;
    return load_i(m);
}

}  // namespace client::scenes::kit
#endif
