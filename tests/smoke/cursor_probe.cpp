// Reads the cursor the X server shows (XFixes) and checks that its hot spot
// lies on what the picture points with: the lower-left tip of a pen-like
// cursor, or the middle of a symmetric one, at the screen's device pixels.
//
// Usage: cursor_probe tip|centre SIDE [PNG]
// SIDE is the side in device pixels the picture is drawn for (32 times the
// screen's scale, rounded up); the picture is written to PNG when given.
// Prints what it found; the exit status is 0 when every check holds.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Opaque enough to be seen.
bool opaque(unsigned long argb) { return ((argb >> 24) & 0xFF) >= 128; }

// A PAM file (what ImageMagick reads) of the cursor, for a look at a failure.
void writePicture(const char *file, const XFixesCursorImage *c)
{
    FILE *f = std::fopen(file, "wb");
    if (!f)
        return;
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", c->width,
                 c->height);
    for (int i = 0; i < c->width * c->height; ++i) {
        const unsigned long p = c->pixels[i];
        const unsigned char rgba[4] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                       static_cast<unsigned char>(p), static_cast<unsigned char>(p >> 24)};
        std::fwrite(rgba, 1, 4, f);
    }
    std::fclose(f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "tip") && std::strcmp(argv[1], "centre"))) {
        std::fprintf(stderr, "usage: cursor_probe tip|centre SIDE [PAM]\n");
        return 2;
    }
    const bool tip = std::strcmp(argv[1], "tip") == 0;
    const int side = std::atoi(argv[2]);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cursor_probe: no display\n");
        return 2;
    }
    int event = 0, error = 0;
    if (!XFixesQueryExtension(display, &event, &error)) {
        std::fprintf(stderr, "cursor_probe: the X server has no XFixes\n");
        return 2;
    }
    XFixesCursorImage *c = XFixesGetCursorImage(display);
    if (!c) {
        std::fprintf(stderr, "cursor_probe: no cursor image\n");
        return 2;
    }
    if (argc > 3)
        writePicture(argv[3], c);

    int minX = c->width, minY = c->height, maxX = -1, maxY = -1;
    for (int y = 0; y < c->height; ++y)
        for (int x = 0; x < c->width; ++x)
            if (opaque(c->pixels[y * c->width + x])) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    const int hx = c->xhot, hy = c->yhot;
    std::printf("cursor %dx%d hot spot (%d,%d), drawn from (%d,%d) to (%d,%d)\n", c->width, c->height, hx, hy, minX,
                minY, maxX, maxY);

    int failures = 0;
    auto check = [&](bool holds, const char *what) {
        if (!holds) {
            std::printf("cursor_probe: %s\n", what);
            ++failures;
        }
    };
    check(c->width == side && c->height == side, "the picture is not drawn at the screen's device pixels");
    check(maxX >= 0, "the picture is empty");
    const bool inside = hx >= 0 && hy >= 0 && hx < c->width && hy < c->height;
    check(inside && opaque(c->pixels[hy * c->width + hx]), "the hot spot is not on the drawn picture");
    if (tip) {
        // The tip is the picture's lowest, leftmost point.
        check(hx - minX <= 1 && maxY - hy <= 1, "the hot spot is not at the tip");
    } else {
        check(std::abs(2 * hx - (minX + maxX)) <= 2 && std::abs(2 * hy - (minY + maxY)) <= 2,
              "the hot spot is not in the middle of the picture");
    }
    XFree(c);
    XCloseDisplay(display);
    return failures ? 1 : 0;
}
