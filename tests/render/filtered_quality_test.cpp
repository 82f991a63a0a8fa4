// The filtered renderer against the exact picture of the application's lens
// on a layer of thin lines and on a checkerboard, in the focus and in the
// shoulder, and its steadiness as the lens moves; the mesh renderer's
// figures are printed beside it.

#include "tests/render/render_quality.h"

#include <gtest/gtest.h>

// The floors sit a little under the measured figures (printed).
TEST(FilteredQuality, AgreesWithTheExactPictureAndHoldsStillAsTheLensMoves)
{
    using namespace renderquality;
    const std::vector<Result> results = measure(
        {renderscene::lineGrid(LayerSize, LayerSize, 16), renderscene::checkerboard(LayerSize, LayerSize, 8)},
        {"line grid", "checkerboard"});
    const Figures& lines = results[0].filtered;
    const Figures& checks = results[1].filtered;
    EXPECT_GE(lines.focus, 59.9);
    EXPECT_GE(lines.shoulder, 37.2);
    EXPECT_LE(lines.shimmer, 0.93);
    EXPECT_GE(checks.focus, 62.4);
    EXPECT_GE(checks.shoulder, 30.3);
    EXPECT_LE(checks.shimmer, 1.08);
}
