// Pixel operations, block copies, the update cycle and the changed regions
// of the image buffers, and the presentation/buffers ownership.

#include "tests/render/render_scene.h"

#include "anm/geometry/anmRect.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmMeshPresentation.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Short names for the three buffer slots; other indices such as 3 or -1 are rejected, as the size
// test shows.
const int Source = anmSourceBuffers::SourceImage;
const int Base = anmSourceBuffers::BaseImage;
const int Target = anmSourceBuffers::TargetImage;

// Distinct raw values, alpha included, so that any misplaced copy shows.
QImage numbered(int w, int h, std::uint32_t tag)
{
    // ARGB32 is not premultiplied, so the raw words written below are stored exactly and the tag's
    // top byte becomes a non-opaque alpha.
    QImage image(w, h, QImage::Format_ARGB32);
    // Each word is tag | y << 8 | x, so the base holds 0x22000405 at (5, 4): unique per pixel and
    // per image, since all sizes are under 256.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<std::uint32_t*>(image.scanLine(y))[x] = tag | static_cast<std::uint32_t>(y << 8 | x);
    return image;
}

// Reads the stored 32-bit word directly, so alpha and channel order are compared exactly, with no
// conversion by QImage::pixel.
std::uint32_t raw(const QImage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

// Buffers without a presentation, over three small images.
struct Images {
    // The three images differ in size and tag, and they are declared before buffers, so they exist
    // when the constructor installs their addresses.
    QImage source = numbered(12, 10, 0x11000000u);
    QImage base = numbered(16, 12, 0x22000000u);
    QImage target = numbered(16, 12, 0x33000000u);
    anmImageBuffers* buffers;

    Images()
    {
        // No presentation is given, so update() has nothing to do here; only the pixel and block
        // operations are exercised.
        buffers = new anmImageBuffers(nullptr);
        anmRef(buffers);
        buffers->setBuffer(Source, &source);
        buffers->setBuffer(Base, &base);
        buffers->setBuffer(Target, &target);
    }
    // The destructor body runs before the members are destroyed, so the buffers are released while
    // the images they point to still exist.
    ~Images() { anmUnref(buffers); }
};

// Sets the flag its pointer names when destroyed, so the ownership tests can see when reference
// counting frees the object.
struct ProbeMesh : anmMeshPresentation {
    bool* gone;
    explicit ProbeMesh(bool* g) : gone(g) {}
    ~ProbeMesh() override { *gone = true; }
};

// Same probe for the buffers side; built with a presentation, it links itself to it, as the
// ownership tests check.
struct ProbeBuffers : anmImageBuffers {
    bool* gone;
    ProbeBuffers(anmPresentation* p, bool* g) : anmImageBuffers(p), gone(g) {}
    ~ProbeBuffers() override { *gone = true; }
};

} // namespace

TEST(ImageBuffers, ColourWritesStoreOpaqueLowBytes)
{
    Images im;
    anmImageBuffers& b = *im.buffers;
    // Channels are cut to their low byte rather than clamped: 300 gives 0x2C, -1 gives 0xFF, and
    // alpha is forced to 0xFF.
    b.setPixel(Target, 1, 1, 300, -1, 7);
    EXPECT_EQ(raw(im.target, 1, 1), 0xFF2CFF07u);

    b.setPixel(Target, 2, 2, 0, 0, 255);
    // Half of (200, 100, 0) over (0, 0, 255): blue comes to 127.5 and is stored as 127, so the
    // blend truncates.
    b.blendPixel(Target, 2, 2, 200, 100, 0, 0.5f);
    EXPECT_EQ(raw(im.target, 2, 2), 0xFF64327Fu); // (100, 50, 127)
    // Factor 0 leaves the pixel as it was; factor 1 below replaces it outright.
    b.blendPixel(Target, 2, 2, 9, 9, 9, 0.0f);
    EXPECT_EQ(raw(im.target, 2, 2), 0xFF64327Fu);
    b.blendPixel(Target, 2, 2, 9, 8, 7, 1.0f);
    EXPECT_EQ(raw(im.target, 2, 2), 0xFF090807u);

    b.setPixel(Source, 0, 0, 255, 255, 255);
    // White scaled by 0.5 gives 127.5 in each channel, truncated to 0x7F, written at the
    // destination coordinates (3, 3).
    b.copyPixelScaled(Source, Target, 0, 0, 3, 3, 0.5f);
    EXPECT_EQ(raw(im.target, 3, 3), 0xFF7F7F7Fu);

    // Reads ignore alpha; accumulation adds.
    reinterpret_cast<std::uint32_t*>(im.base.scanLine(4))[5] = 0x12345678u;
    int r = 1, g = 2, bl = 3;
    // The channels 0x34, 0x56, 0x78 are added to the incoming 1, 2, 3; getPixel then overwrites
    // the variables instead.
    b.accumulatePixel(Base, 5, 4, r, g, bl);
    EXPECT_EQ((std::vector<int>{r, g, bl}), (std::vector<int>{0x35, 0x58, 0x7B}));
    b.getPixel(Base, 5, 4, r, g, bl);
    EXPECT_EQ((std::vector<int>{r, g, bl}), (std::vector<int>{0x34, 0x56, 0x78}));
    // The raw copy keeps alpha.
    b.copyPixel(Base, Target, 5, 4, 0, 0);
    EXPECT_EQ(raw(im.target, 0, 0), 0x12345678u);
}

TEST(ImageBuffers, FillRectClipsAndIgnoresEmptySizes)
{
    Images im;
    // A deep copy, since the buffers write into im.target itself.
    const QImage before = im.target.copy();
    // Zero width, zero height and negative width must all leave the image untouched.
    im.buffers->fillRect(Target, 2, 2, 0, 5, 1, 2, 3);
    im.buffers->fillRect(Target, 2, 2, 5, 0, 1, 2, 3);
    im.buffers->fillRect(Target, 2, 2, -4, 5, 1, 2, 3);
    EXPECT_EQ(im.target, before);
    // Columns 13..22 clip to 13..15 and rows -3..1 clip to 0..1, so only a 3x2 patch takes the
    // colour.
    im.buffers->fillRect(Target, 13, -3, 10, 5, 1, 2, 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(raw(im.target, x, y), x >= 13 && y < 2 ? 0xFF010203u : raw(before, x, y)) << x << "," << y;
}

TEST(ImageBuffers, OutOfRangePixelsAndMissingImagesAreIgnored)
{
    Images im;
    const QImage before = im.target.copy();
    // One step past each edge, plus a huge pair whose y * width product does not fit in a 32-bit
    // int.
    const int spots[][2] = {{-1, 0}, {0, -1}, {16, 0}, {0, 12}, {1 << 30, 1 << 30}};
    for (const auto& s : spots) {
        im.buffers->setPixel(Target, s[0], s[1], 1, 2, 3);
        im.buffers->blendPixel(Target, s[0], s[1], 1, 2, 3, 0.5f);
        // Out-of-range coordinates are tried on the destination side and then on the source side
        // of each copy.
        im.buffers->copyPixel(Base, Target, 0, 0, s[0], s[1]);
        im.buffers->copyPixel(Base, Target, s[0], s[1], 0, 0);
        im.buffers->copyPixelScaled(Base, Target, 0, 0, s[0], s[1], 2.0f);
    }
    EXPECT_EQ(im.target, before);

    anmImageBuffers* empty = new anmImageBuffers(nullptr);
    anmRef(empty);
    int r = 0, g = 0, b = 0;
    // The calls still report true when there is no image to act on.
    EXPECT_TRUE(empty->setPixel(Target, 0, 0, 1, 2, 3));
    EXPECT_TRUE(empty->getPixel(Source, 0, 0, r, g, b));
    EXPECT_TRUE(empty->copyRect(Base, Target, 0, 0, 5, 5, 0, 0));
    EXPECT_TRUE(empty->stretchRect(Source, Target, 0, 0, 5, 5, 0, 0, 9, 9));
    // A missing image reports -1 for its sizes.
    EXPECT_EQ(empty->targetWidth(), -1);
    EXPECT_EQ(empty->sourceHeight(), -1);
    // A depth other than 32 bits counts as missing.
    QImage grey(8, 8, QImage::Format_Grayscale8);
    grey.fill(0);
    const QImage greyBefore = grey.copy();
    // Installing an 8-bit image leaves the slot reading as missing, so the writes below have no
    // effect on it.
    empty->setBuffer(Target, &grey);
    EXPECT_EQ(empty->targetWidth(), -1);
    empty->setPixel(Target, 0, 0, 1, 2, 3);
    empty->fillRect(Target, 0, 0, 8, 8, 1, 2, 3);
    EXPECT_EQ(grey, greyBefore);
    anmUnref(empty);
}

TEST(ImageBuffers, SizesAndSourceRectangle)
{
    Images im;
    anmImageBuffers& b = *im.buffers;
    EXPECT_EQ(b.sourceWidth(), 12);
    EXPECT_EQ(b.sourceHeight(), 10);
    // Index 1 answers the target's size, whatever image is installed there.
    QImage odd(3, 3, QImage::Format_RGB32);
    b.setBuffer(Base, &odd);
    EXPECT_EQ(b.bufferSize(Base), anmIntPoint(16, 12));
    EXPECT_EQ(b.bufferSize(Target), anmIntPoint(16, 12));
    EXPECT_EQ(b.bufferSize(Source), anmIntPoint(12, 10));
    // Out-of-range indices answer -1.
    EXPECT_EQ(b.bufferWidth(3), -1);
    EXPECT_EQ(b.bufferHeight(-1), -1);
    anmRect rect;
    anmIntPoint size;
    // The source rectangle uses inclusive corners, width - 1 and height - 1, while size gives the
    // full 12 x 10.
    b.getSourceRect(rect, size);
    EXPECT_TRUE(rect.sameArea(anmRect(0, 0, 11, 9)));
    EXPECT_EQ(size, anmIntPoint(12, 10));
    // Other indices are ignored.
    b.setBuffer(3, &odd);
    b.setBuffer(-1, &odd);
    // The rejected setBuffer calls left the source slot alone, and an invalid index reads back as
    // null.
    EXPECT_EQ(b.buffer(Source), &im.source);
    EXPECT_EQ(b.buffer(3), nullptr);
}

// Block copies clip to both images, whichever side the block hangs over.
TEST(ImageBuffers, CopyRectClipsToBothImages)
{
    // Source corner, block size and destination corner of one copyRect call.
    struct Case {
        int sx, sy, w, h, dx, dy;
    };
    const Case cases[] = {
        {0, 0, 17, 13, 0, 0},      // the restore after a full update: one past each edge
        {-5, -3, 10, 8, 2, 2},     // source hangs over its top-left
        {8, 6, 10, 10, 0, 0},      // source hangs over its bottom-right
        {0, 0, 10, 10, 10, 7},     // destination hangs over its bottom-right
        {2, 2, 6, 6, -4, -5},      // destination hangs over its top-left
        {-100, -100, 300, 300, -7, 3},
        {20, 0, 5, 5, 0, 0},       // source entirely outside
        {0, 0, 5, 5, 0, 40},       // destination entirely outside
        {0, 0, 1 << 30, 1 << 30, -(1 << 30), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sx << "," << c.sy << " " << c.w << "x" << c.h << " -> " << c.dx << ","
                                          << c.dy);
        // Fresh images for each case, since every copy writes into the target.
        Images im;
        const QImage before = im.target.copy();
        im.buffers->copyRect(Source, Target, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // Reference model: target pixel (x, y) sits at offset (bx, by) in the block and
                // reads source (sx, sy); it is copied only when both lie inside. For {-5, -3, 10,
                // 8, 2, 2}, target (7, 5) reads source (0, 0) and is copied, while target (2, 2)
                // would read (-5, -3) and keeps its value. Wide integers keep the 1 << 30 cases
                // from overflowing.
                const long long bx = static_cast<long long>(x) - c.dx;
                const long long by = static_cast<long long>(y) - c.dy;
                const long long sx = c.sx + bx;
                const long long sy = c.sy + by;
                const bool copied = bx >= 0 && by >= 0 && bx < c.w && by < c.h && sx >= 0 && sy >= 0 && sx < 12
                    && sy < 10;
                ASSERT_EQ(raw(im.target, x, y), copied ? raw(im.source, sx, sy) : raw(before, x, y))
                    << x << "," << y;
            }
    }
}

TEST(ImageBuffers, CopyRectWithinOneImageReadsBeforeItWrites)
{
    // Shifts in each direction; the 8x6 block at (4, 4) stays inside the 16x12 image for all of
    // them, so clipping plays no part.
    const int moves[][2] = {{3, 2}, {-3, -2}, {4, 0}, {0, -3}};
    for (const auto& m : moves) {
        Images im;
        // Installing the target as the base makes source and destination one image, so the block
        // overlaps itself.
        im.buffers->setBuffer(Base, &im.target);
        const QImage before = im.target.copy();
        im.buffers->copyRect(Base, Target, 4, 4, 8, 6, 4 + m[0], 4 + m[1]);
        // Every moved pixel must show the content from before the copy, as if all reads happened
        // before any write.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(raw(im.target, 4 + m[0] + x, 4 + m[1] + y), raw(before, 4 + x, 4 + y));
    }
}

// Batched columns give exactly what one stretchRect per column gives.
TEST(ImageBuffers, BatchedColumnsMatchSingleCopies)
{
    // Each span is one source column stretched onto one destination column, matching the
    // one-pixel-wide stretchRect calls below.
    const anmColumnSpan spans[] = {
        {3, 0, 60, 5, 2, 20},    // shrinking
        {4, 10, 7, 6, -5, 40},   // growing, hanging over the top
        {5, 50, 30, 7, 25, 30},  // hanging over the bottom, source too
        {-3, 5, 20, 8, 0, 20},   // source column left of the image
        {6, 0, 40, 40, 0, 10},   // destination column right of the image
        {7, -8, 16, -1, 0, 10},  // destination column left of the image
        {8, 4, 12, 9, 3, 12},    // unscaled
        {9, 4, 0, 10, 3, 12},    // empty source
    };
    const int count = sizeof(spans) / sizeof(spans[0]);
    QImage source = renderscene::checkerboard(12, 64, 3);
    QImage one(16, 40, QImage::Format_RGB32);
    QImage batch(16, 40, QImage::Format_RGB32);
    // Both targets start with the same fill, so pixels that no column reaches must match too.
    one.fill(0xFF102030u);
    batch.fill(0xFF102030u);
    anmImageBuffers* buffers = new anmImageBuffers(nullptr);
    anmRef(buffers);
    buffers->setBuffer(Source, &source);
    buffers->setBuffer(Target, &one);
    // Reference result: one stretchRect per column, each one pixel wide.
    for (const anmColumnSpan& c : spans)
        buffers->stretchRect(Source, Target, c.sx, c.sy, 1, c.sh, c.dx, c.dy, 1, c.dh);
    buffers->setBuffer(Target, &batch);
    buffers->stretchColumns(Source, Target, spans, count);
    EXPECT_EQ(batch, one);

    // A band's worth of neighbouring columns, as the renderer makes them:
    // growing, shrinking and mixed runs, some hanging over the target.
    QImage wide = renderscene::checkerboard(80, 200, 5);
    QImage oneBand(64, 48, QImage::Format_RGB32);
    QImage batchBand(64, 48, QImage::Format_RGB32);
    oneBand.fill(0xFF102030u);
    batchBand.fill(0xFF102030u);
    std::vector<anmColumnSpan> band;
    // Sixty adjacent columns: source heights rise 10..29, fall 70..51, then vary; destination
    // heights cycle through 30..54 and tops through -6..2. So the first runs grow, the middle ones
    // shrink and some hang over the 48-row target's top or bottom.
    for (int k = 0; k < 60; ++k) {
        const int sh = k < 20 ? 10 + k : k < 40 ? 90 - k : 5 + (k * 7) % 70;
        band.push_back(anmColumnSpan{3 + k, 2 + (k * 3) % 50, sh, 2 + k, -6 + (k % 9), 30 + (k % 25)});
    }
    buffers->setBuffer(Source, &wide);
    buffers->setBuffer(Target, &oneBand);
    for (const anmColumnSpan& c : band)
        buffers->stretchRect(Source, Target, c.sx, c.sy, 1, c.sh, c.dx, c.dy, 1, c.dh);
    buffers->setBuffer(Target, &batchBand);
    buffers->stretchColumns(Source, Target, band.data(), static_cast<int>(band.size()));
    EXPECT_EQ(batchBand, oneBand);
    anmUnref(buffers);
}

TEST(ImageBuffers, PendingRegionGrows)
{
    Images im;
    EXPECT_TRUE(im.buffers->pendingRegion.empty);
    // A fresh buffer starts with an empty pending region; the first add takes the rectangle as it
    // is.
    im.buffers->addPendingRegion(anmRect(5, 6, 7, 8));
    EXPECT_FALSE(im.buffers->pendingRegion.empty);
    EXPECT_TRUE(im.buffers->pendingRegion.sameArea(anmRect(5, 6, 7, 8)));
    // Later adds take the union: (5, 6)-(7, 8) with (1, 9)-(2, 10) spans (1, 6)-(7, 10).
    im.buffers->addPendingRegion(anmRect(1, 9, 2, 10));
    EXPECT_TRUE(im.buffers->pendingRegion.sameArea(anmRect(1, 6, 7, 10)));
}

// The update cycle over the application's scene.
class UpdateCycle : public ::testing::Test {
protected:
    // Different checkerboard cell sizes make the source, and so the lens drawn from it,
    // distinguishable from the base.
    UpdateCycle()
        : source(renderscene::checkerboard(512, 512, 8)), base(renderscene::checkerboard(512, 512, 5)),
          target(512, 512, QImage::Format_RGB32), scene(&source, &base, &target)
    {
        // Black target, so any area the update leaves unwritten stays visible.
        target.fill(0xFF000000u);
    }

    anmSourceBuffers& buffers() { return *scene.buffers; }

    QImage source;
    QImage base;
    QImage target;
    // Declared after the three images, so they exist when the scene is built from their addresses.
    renderscene::Scene scene;
};

TEST_F(UpdateCycle, FullUpdateCopiesTheBaseAndDrawsTheLens)
{
    // Pending area before a full update, to show that the full update leaves it in place.
    buffers().addPendingRegion(anmRect(1, 2, 3, 4));
    buffers().update(true);
    EXPECT_FALSE(buffers().changed.empty);
    // The full update reports the whole image, with inclusive corners reaching 512, one past the
    // last pixel.
    EXPECT_TRUE(buffers().changedRegion().sameArea(anmRect(0, 0, 512, 512)));
    EXPECT_FALSE(buffers().pendingRegion.empty); // still pending
    // Rows 0..89 lie above the lens and must be plain base; the middle patch shows the lens drawn
    // over the base.
    EXPECT_EQ(target.copy(0, 0, 512, 90), base.copy(0, 0, 512, 90));
    EXPECT_NE(target.copy(150, 150, 120, 120), base.copy(150, 150, 120, 120));

    // The next incremental update restores the recorded rectangle, which
    // reaches one pixel past the image, and draws the lens again.
    const QImage first = target.copy();
    buffers().update(false);
    EXPECT_EQ(target, first);
}

TEST_F(UpdateCycle, IncrementalUpdatesRollThePreviousAndPendingRegions)
{
    buffers().update(true);
    // The lens covers its outer rectangle (99.5 .. 328.5) and its displayed
    // focus (170.5 .. 257.5) inside it.
    const anmRect lens(100, 100, 329, 329);
    buffers().update(false);
    EXPECT_TRUE(buffers().previousRegion.sameArea(lens));
    // The first incremental update also reports the initial previous region (0, 0)-(0, 0).
    EXPECT_TRUE(buffers().changedRegion().sameArea(anmRect(0, 0, 329, 329)));

    // Moving the lens: the old area is restored, the new one drawn, and the
    // reported region covers both and the pending area.
    const QImage before = target.copy();
    // The outer rectangle had half-size 114.5 around centre 214; moved to (300, 280), it spans
    // 185.5..414.5 by 165.5..394.5, expected as (186, 166)-(415, 395).
    scene.lens->setPosition(anmPoint(300.0f, 280.0f));
    // Pending area added alongside the move; the incremental update both reports it and keeps it
    // for the next restore.
    buffers().addPendingRegion(anmRect(10, 20, 30, 40));
    buffers().update(false);
    const anmRect moved(186, 166, 415, 395);
    anmRect expected = moved;
    expected.unite(lens);
    expected.unite(anmRect(10, 20, 30, 40));
    EXPECT_TRUE(buffers().changedRegion().sameArea(expected));
    // The recorded previous region is the new lens plus the pending area, which the next update
    // restores.
    anmRect previous = moved;
    previous.unite(anmRect(10, 20, 30, 40));
    EXPECT_TRUE(buffers().previousRegion.sameArea(previous));
    EXPECT_TRUE(buffers().pendingRegion.empty);
    // This patch, 100..179 by 100..159, lay in the old lens and is outside the new one, so it must
    // be back to base.
    EXPECT_EQ(target.copy(100, 100, 80, 60), base.copy(100, 100, 80, 60)); // old lens erased
    EXPECT_NE(target.copy(250, 240, 100, 100), before.copy(250, 240, 100, 100));
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            // Inclusive bounds, matching the rectangles' max corners.
            const bool inside = x >= expected.min.x && x <= expected.max.x && y >= expected.min.y && y <= expected.max.y;
            if (!inside) {
                ASSERT_EQ(target.pixel(x, y), before.pixel(x, y)) << x << "," << y;
            }
        }
}

TEST_F(UpdateCycle, WithoutLensesTheChangedRegionIsMarkedEmpty)
{
    buffers().update(true);
    buffers().update(false);
    // Saved so that the next report can be compared against it.
    const anmRect lastChanged = buffers().changedRegion();
    scene.space->removeLens(scene.lens);
    buffers().addPendingRegion(anmRect(500, 500, 505, 506));
    buffers().update(false);
    // With no lens, changed is flagged empty, yet changedRegion still reports the last changed
    // area united with the pending one, so the old lens area gets repainted.
    EXPECT_TRUE(buffers().changed.empty);
    anmRect expected = lastChanged;
    expected.unite(anmRect(500, 500, 505, 506));
    EXPECT_TRUE(buffers().changedRegion().sameArea(expected));
    EXPECT_EQ(target, base); // the lens drawn before is gone
    // Nothing is restored next time: the target stays as it is.
    target.setPixel(200, 200, 0xFF010203u);
    buffers().update(false);
    EXPECT_EQ(target.pixel(200, 200), 0xFF010203u);
}

TEST_F(UpdateCycle, MissingImagesStopTheUpdate)
{
    // No source: the base is restored but nothing is drawn or recorded.
    buffers().update(true);
    // With the source removed after a full update, the next full update still copies the base but
    // draws no lens.
    scene.buffers->setBuffer(Source, nullptr);
    buffers().update(true);
    EXPECT_EQ(target, base);
    // No target: nothing at all.
    scene.buffers->setBuffer(Target, nullptr);
    // Without a target these calls only have to return.
    buffers().update(true);
    buffers().update(false);
    // No presentation: nothing either.
    anmImageBuffers* lone = new anmImageBuffers(nullptr);
    anmRef(lone);
    lone->setBuffer(Base, &base);
    lone->setBuffer(Target, &target);
    target.fill(0xFF000000u);
    // Without a presentation even the base copy is skipped, so the black fill stays.
    lone->update(true);
    EXPECT_EQ(target.pixel(0, 0), 0xFF000000u);
    EXPECT_TRUE(lone->changed.empty);
    anmUnref(lone);
}

TEST(PresentationOwnership, ReleasingBothOutsideReferencesDestroysBoth)
{
    // Both release orders.
    for (bool presentationFirst : {true, false}) {
        bool presentationGone = false;
        bool buffersGone = false;
        ProbeMesh* presentation = new ProbeMesh(&presentationGone);
        anmRef(presentation);
        // Building buffers with a presentation links the two both ways, as the next checks show,
        // so each refers to the other.
        ProbeBuffers* buffers = new ProbeBuffers(presentation, &buffersGone);
        anmRef(buffers);
        EXPECT_EQ(presentation->sourceBuffers(), buffers);
        EXPECT_EQ(buffers->presentation(), presentation);
        // The cast gives both branches a common type. Dropping one outside reference leaves both
        // alive, since the other is still held from outside.
        anmUnref(presentationFirst ? static_cast<anmObject*>(presentation) : buffers);
        EXPECT_FALSE(presentationGone || buffersGone);
        // Dropping the last outside reference destroys both objects, although each refers to the
        // other.
        anmUnref(presentationFirst ? static_cast<anmObject*>(buffers) : presentation);
        EXPECT_TRUE(presentationGone);
        EXPECT_TRUE(buffersGone);
    }
}

TEST(PresentationOwnership, AnOutsideReferenceKeepsTheCycleAlive)
{
    bool presentationGone = false;
    bool buffersGone = false;
    ProbeMesh* presentation = new ProbeMesh(&presentationGone);
    anmRef(presentation);
    ProbeBuffers* buffers = new ProbeBuffers(presentation, &buffersGone);
    anmRef(buffers);
    // Second outside reference on the buffers.
    anmRef(buffers); // somebody else, e.g. a canvas
    anmUnref(presentation);
    anmUnref(buffers);
    // The buffers are still held, and they keep the presentation alive through their link.
    EXPECT_FALSE(presentationGone || buffersGone);
    // Releasing that last reference frees both.
    anmUnref(buffers);
    EXPECT_TRUE(presentationGone && buffersGone);
}

TEST(PresentationOwnership, SettersKeepCountsAndDefaults)
{
    anmMeshPresentation* presentation = new anmMeshPresentation(nullptr);
    anmRef(presentation);
    anmImageBuffers* buffers = new anmImageBuffers(presentation);
    anmRef(buffers);
    anmLensSpace* space = new anmLensSpace(512.0f);
    anmRef(space);
    presentation->setLensSpace(space);
    // Counts after the first set, to compare with those after setting the same objects again.
    const std::uint32_t spaceCount = space->refCount;
    const std::uint32_t buffersCount = buffers->refCount;
    presentation->setLensSpace(space);
    presentation->setSourceBuffers(buffers);
    // Setting the object that is already installed changes no count, so no reference is taken or
    // dropped twice.
    EXPECT_EQ(space->refCount, spaceCount);
    EXPECT_EQ(buffers->refCount, buffersCount);

    // The default background is opaque black, and setBackground keeps alpha at 255.
    EXPECT_EQ(presentation->background(), anmColour(0, 0, 0, 255));
    presentation->setBackground(10, 20, 30);
    EXPECT_EQ(presentation->background(), anmColour(10, 20, 30, 255));
    EXPECT_FALSE(presentation->reservedOption());
    EXPECT_TRUE(presentation->reservedOption2());
    presentation->setReservedOption(true);
    presentation->setReservedOption2(false);
    // With both options flipped from their defaults, the packed bits read 2.
    EXPECT_EQ(presentation->options().bits, 2);
    presentation->setQuality(3);
    EXPECT_EQ(presentation->quality(), 3);

    presentation->setLensSpace(nullptr);
    // Clearing the lens space drops the presentation's reference to it.
    EXPECT_EQ(space->refCount, spaceCount - 1);
    anmUnref(space);
    anmUnref(buffers);
    anmUnref(presentation);
}

// The restore leaves out the part the coming render draws anew, whichever
// way the two overlap, and only for that one restore.
TEST(ImageBuffers, RestoreLeavesOutTheRedrawnAreaOnce)
{
    struct Case {
        // The block marked changed, and the area the coming render will draw.
        anmRect changed, redrawn;
    };
    const Case cases[] = {
        {anmRect(2, 1, 12, 9), anmRect(4, 3, 8, 6)},     // inside
        {anmRect(2, 1, 12, 9), anmRect(0, 0, 6, 4)},     // over a corner
        {anmRect(2, 1, 12, 9), anmRect(-3, 5, 20, 7)},   // across
        {anmRect(2, 1, 12, 9), anmRect(13, 0, 15, 11)},  // beside it
        {anmRect(2, 1, 12, 9), anmRect(0, 0, 15, 11)},   // over all of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.redrawn.min.x << "," << c.redrawn.min.y << " " << c.redrawn.max.x << ","
                                        << c.redrawn.max.y);
        Images im;
        const QImage before = im.target.copy();
        // Sets the changed rectangle directly, without update(), and marks it non-empty.
        im.buffers->changed = c.changed;
        im.buffers->changed.empty = false;
        im.buffers->setRedrawnArea(c.redrawn);
        im.buffers->restoreChanged();
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // A pixel is restored from the base only when it lies in the changed block and
                // outside the redrawn area. In the first case (3, 4) is restored while (5, 4)
                // keeps its old value; in the side-by-side case the whole block is restored.
                const bool inChanged = x >= c.changed.min.x && x <= c.changed.max.x && y >= c.changed.min.y
                    && y <= c.changed.max.y;
                const bool inRedrawn = x >= c.redrawn.min.x && x <= c.redrawn.max.x && y >= c.redrawn.min.y
                    && y <= c.redrawn.max.y;
                ASSERT_EQ(raw(im.target, x, y), raw(inChanged && !inRedrawn ? im.base : before, x, y)) << x << "," << y;
            }
        // The next restore copies the whole changed block again.
        im.buffers->restoreChanged();
        for (int y = c.changed.min.y; y <= c.changed.max.y; ++y)
            for (int x = c.changed.min.x; x <= c.changed.max.x; ++x)
                ASSERT_EQ(raw(im.target, x, y), raw(im.base, x, y)) << x << "," << y;
    }
}
