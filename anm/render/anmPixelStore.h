#ifndef ANM_PIXELSTORE_H
#define ANM_PIXELSTORE_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

// Writes four packed pixels along a line of the target: a row (step 1) in
// one store, a column (step the row length) one pixel at a time.
inline void anmStoreFour(__m128i four, std::uint32_t* out, long long step)
{
    if (step == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four);
        return;
    }
    out[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(four));
    out[step] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 0x55)));
    out[2 * step] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 0xAA)));
    out[3 * step] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 0xFF)));
}
#endif

#endif
