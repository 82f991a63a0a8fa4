#ifndef ANM_COLOUR_H
#define ANM_COLOUR_H

#include <cstdint>

// One colour as four ints, by convention 0..255 each. Owners choose their
// initial colour; the default is transparent black only to avoid garbage.
class anmColour {
public:
    // Transparent black.
    anmColour() : red(0), green(0), blue(0), alpha(0) {}
    // From red, green, blue and alpha; opaque by default.
    anmColour(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t a = 255)
        : red(r), green(g), blue(b), alpha(a) {}
    // Copies the four channels.
    anmColour(const anmColour&) = default;
    // Copies the four channels.
    anmColour& operator=(const anmColour&) = default;
    virtual ~anmColour();

    // 0xAARRGGBB from the low 8 bits of each channel.
    std::uint32_t argb() const
    {
        return (static_cast<std::uint32_t>(alpha & 0xff) << 24) | (static_cast<std::uint32_t>(red & 0xff) << 16)
            | (static_cast<std::uint32_t>(green & 0xff) << 8) | static_cast<std::uint32_t>(blue & 0xff);
    }
    // The colour of a 0xAARRGGBB value.
    static anmColour fromArgb(std::uint32_t v)
    {
        return anmColour(static_cast<std::int32_t>((v >> 16) & 0xff), static_cast<std::int32_t>((v >> 8) & 0xff),
            static_cast<std::int32_t>(v & 0xff), static_cast<std::int32_t>((v >> 24) & 0xff));
    }

    // Every channel equal.
    bool operator==(const anmColour& o) const
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    // Some channel differs.
    bool operator!=(const anmColour& o) const { return !(*this == o); }

    std::int32_t red; // 0..255
    std::int32_t green; // 0..255
    std::int32_t blue; // 0..255
    std::int32_t alpha; // 0 (transparent) ..255 (opaque)
};

#endif
