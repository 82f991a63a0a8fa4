#ifndef FUZZ_FEATURES_H
#define FUZZ_FEATURES_H

// The distribution's libraries (GDAL and its codecs) are not instrumented,
// so the fuzzer cannot see what they did with an input. Told as counters
// of its own (libFuzzer reads this section as extra coverage), the format,
// the outcome and the like keep inputs that reach different decoders.

#include <QByteArray>

#include <cstdint>

__attribute__((used, section("__libfuzzer_extra_counters"))) static uint8_t fuzzFeatures[512];

inline void fuzzFeature(unsigned group, unsigned value)
{
    uint8_t &c = fuzzFeatures[(group * 64 + value % 64) % sizeof fuzzFeatures];
    if (c < 255)
        ++c;
}

inline unsigned fuzzHash(const QByteArray &text)
{
    unsigned h = 2166136261u;
    for (char c : text)
        h = (h ^ unsigned(uint8_t(c))) * 16777619u;
    return h;
}

// 0 for 0, then 1 + floor(log2(n)).
inline unsigned fuzzMagnitude(quint64 n)
{
    unsigned m = 0;
    while (n) {
        ++m;
        n >>= 1;
    }
    return m;
}

#endif
