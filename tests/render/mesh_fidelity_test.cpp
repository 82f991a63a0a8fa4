// The mesh renderer against an exact per-pixel rendering of the same scene,
// and mapPoint against the displacement it inverts.

#include "tests/render/render_scene.h"

#include "anm/lens/anmLensSpace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

struct Agreement {
    double psnr;
    double withinEight; // share of pixels whose channels all lie within 8 levels
    int pixels;
};

// Over the pixels of [x0, x1) x [y0, y1) for which `take` holds.
template <typename Take>
Agreement compare(const QImage& a, const QImage& b, int x0, int y0, int x1, int y1, Take take)
{
    double squared = 0.0;
    int close = 0;
    int pixels = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (!take(x, y))
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
            int worst = 0;
            for (int c : d) {
                squared += static_cast<double>(c) * c;
                worst = std::max(worst, std::abs(c));
            }
            close += worst <= 8 ? 1 : 0;
            ++pixels;
        }
    const double mse = squared / (3.0 * pixels);
    return Agreement{10.0 * std::log10(255.0 * 255.0 / mse), static_cast<double>(close) / pixels, pixels};
}

class ApplicationScene : public ::testing::Test {
protected:
    ApplicationScene()
        : source(renderscene::checkerboard(512, 512, 8)), base(512, 512, QImage::Format_RGB32),
          target(512, 512, QImage::Format_RGB32), scene(&source, &base, &target)
    {
        base.fill(0xFF808080u);
        scene.buffers->update(true);
    }

    QImage source;
    QImage base;
    QImage target;
    renderscene::Scene scene;
};

} // namespace

// The source has the target's resolution: the focus magnifies it, the
// shoulders shrink it towards the rim. The bands are flat facets over a
// curved surface, so edges of the 8-pixel checks land up to a pixel or two
// away from where the exact rendering puts them; the floors leave a little
// room under the measured figures (printed).
TEST_F(ApplicationScene, RenderingAgreesWithTheExactRendering)
{
    const anmRect lensArea(100, 100, 328, 328); // the outer rectangle (99.5 .. 328.5) in pixels
    QImage exact = base.copy();
    renderscene::renderExact(scene.space, source, base, exact, 100, 100, 329, 329, 3);

    const anmRect focus(scene.presentation->displacedRings()[scene.presentation->ringCount() - 1]);
    auto inFocus = [&](int x, int y) { return x >= focus.min.x && x < focus.max.x && y >= focus.min.y && y < focus.max.y; };
    const Agreement all = compare(target, exact, 100, 100, 329, 329, [](int, int) { return true; });
    const Agreement centre = compare(target, exact, 100, 100, 329, 329, inFocus);
    const Agreement shoulder
        = compare(target, exact, 100, 100, 329, 329, [&](int x, int y) { return !inFocus(x, y); });
    std::printf("lens (%d px): PSNR %.2f dB, %.1f%% within 8 levels; focus (%d px): %.2f dB, %.1f%%; "
                "shoulder (%d px): %.2f dB, %.1f%%\n",
                all.pixels, all.psnr, 100.0 * all.withinEight, centre.pixels, centre.psnr, 100.0 * centre.withinEight,
                shoulder.pixels, shoulder.psnr, 100.0 * shoulder.withinEight);
    EXPECT_GE(all.psnr, 17.5);
    EXPECT_GE(all.withinEight, 0.58);
    EXPECT_GE(centre.psnr, 20.0);

    // Outside the lens the target is the base image.
    for (int y = 0; y < 512; y += 3)
        for (int x = 0; x < 512; x += 3) {
            if (x < lensArea.min.x || x > lensArea.max.x || y < lensArea.min.y || y > lensArea.max.y) {
                ASSERT_EQ(target.pixel(x, y), base.pixel(x, y)) << x << "," << y;
            }
        }
}

// A displayed point maps back to the point it came from: within a pixel in
// the focus, within two and a half on the shoulder. The whole-pixel grid
// includes the points that land exactly on the bands' corner diagonals.
TEST(MeshMapPoint, InvertsTheDisplacement)
{
    // A lens layer at twice the target's resolution: the shoulders' rings
    // live in its pixels or, reading the base, in target pixels; either way
    // the answer is in target pixels.
    QImage source = renderscene::checkerboard(1024, 1024, 16);
    QImage base(512, 512, QImage::Format_RGB32);
    base.fill(0xFF808080u);
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target);
    for (bool fromSource : {true, false}) {
        scene.presentation->setShoulderFromSource(fromSource);
        scene.buffers->update(true);
        double worstFocus = 0.0;
        double worstShoulder = 0.0;
        for (float y = 100.0f; y <= 328.0f; y += 1.0f)
            for (float x = 100.0f; x <= 328.0f; x += 1.0f) {
                const anmPoint from(x, y);
                anmPoint seen;
                const int code = scene.space->displace(from, &seen);
                anmPoint back;
                scene.presentation->mapPoint(seen, back);
                const double error = std::hypot(back.x - from.x, back.y - from.y);
                if (code == anmLensSpace::OnFocus)
                    worstFocus = std::max(worstFocus, error);
                else
                    worstShoulder = std::max(worstShoulder, error);
            }
        std::printf("mapPoint error (shoulders from %s): focus %.3f px, shoulder %.3f px\n",
                    fromSource ? "source" : "base", worstFocus, worstShoulder);
        EXPECT_LE(worstFocus, 1.0);
        EXPECT_LE(worstShoulder, 2.5);
    }

    // Points outside every lens come back unchanged.
    const anmPoint outside[] = {anmPoint(20.0f, 30.0f), anmPoint(400.0f, 214.0f), anmPoint(214.0f, 330.0f)};
    for (const anmPoint& p : outside) {
        anmPoint back;
        scene.presentation->mapPoint(p, back);
        EXPECT_EQ(back, p);
    }
}
