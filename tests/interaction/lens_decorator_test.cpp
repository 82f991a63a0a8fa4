#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmImageCanvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const QRgb Black = 0xFF000000u;
const QRgb Grey = 0xFF969696u;

using D = anmLensDecorator;

// The application's lens tool in a 320 x 320 view: a grey, non-blending
// canvas whose world and device coincide, and one rectangular lens at
// (120, 120) with focus 20 x 20, shoulders 40, magnification 3 and scoop 0.3.
// Outer rectangle 70..170; the displayed focus of the unfolded lens 90..150.
struct Scene
{
    Scene() : image(320, 320, QImage::Format_RGB32)
    {
        image.fill(Black);
        buffers = new anmImageBuffers(nullptr);
        anmRef(buffers);
        buffers->setBuffer(anmSourceBuffers::TargetImage, &image);
        canvas = new anmImageCanvas(anmBounds(0.0f, 0.0f, 320.0f, 320.0f), 320, 320, buffers);
        anmRef(canvas);
        canvas->setColour(anmColour(150, 150, 150, 255));
        canvas->blend = false;
        canvas->viewTransform()->setWorldYUp(false);

        space = new anmLensSpace(512.0f);
        anmRef(space);
        lens = new anmRectLens(20.0f, 20.0f);
        anmRef(lens);
        lens->setShoulders(40.0f, 40.0f, 40.0f, 40.0f);
        lens->setPosition(anmPoint(120.0f, 120.0f));
        lens->setMagnification(3.0f, 512.0f, false);
        lens->setScoop(0.3f);
        space->addLens(lens, 0);

        decorator = new anmLensDecorator(canvas, lens, space);
        anmRef(decorator);
        decorator->flags.set(D::ScoopStrip | D::FramedOutline, true);
    }
    ~Scene()
    {
        anmUnref(decorator);
        anmUnref(lens);
        anmUnref(space);
        anmUnref(canvas);
        anmUnref(buffers);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The controller's strip sides for the current fold.
    void fold(float x, float y)
    {
        lens->setFold(x, y);
        decorator->flags.set(D::MagnifierAtMaxX, !(x > 0.01f));
        decorator->flags.set(D::ScoopAtMinY, y > 0.0f);
    }

    bool lit(int x, int y) const { return image.pixel(x, y) != Black; }
    // Every pixel of the inclusive box is lit / none is.
    bool allLit(int x0, int y0, int x1, int y1) const { return count(x0, y0, x1, y1) == (x1 - x0 + 1) * (y1 - y0 + 1); }
    bool noneLit(int x0, int y0, int x1, int y1) const { return count(x0, y0, x1, y1) == 0; }
    int count(int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                n += lit(x, y) ? 1 : 0;
        return n;
    }
    // Bounding box of everything drawn; false when nothing is.
    bool drawnBox(anmRect& box) const
    {
        bool any = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (!lit(x, y))
                    continue;
                if (!any)
                    box = anmRect(x, y);
                else
                    box.unite(x, y, x, y);
                any = true;
            }
        return any;
    }

    QImage image;
    anmImageBuffers* buffers;
    anmImageCanvas* canvas;
    anmLensSpace* space;
    anmRectLens* lens;
    anmLensDecorator* decorator;
};

struct Box
{
    int x0, y0, x1, y1;
};

// A 5 x 5 handle centred on an integer point covers x - 2 .. x + 3; the
// magnified focus may sit a hair off whole pixels, so a drawn handle is
// checked on its central 4 x 4 pixels and a missing one on all 6 x 6.
void expectHandle(const Scene& s, int x, int y, bool drawn)
{
    SCOPED_TRACE(testing::Message() << "handle at " << x << "," << y);
    if (drawn)
        EXPECT_TRUE(s.allLit(x - 1, y - 1, x + 2, y + 2));
    else
        EXPECT_TRUE(s.noneLit(x - 2, y - 2, x + 3, y + 3));
}

// Each side is an edge line on the outer rectangle and two soft lines outside
// it; sample them away from the handles, with the pixels either side dark.
void expectSide(const Scene& s, const char* side, bool drawn)
{
    SCOPED_TRACE(side);
    const std::string name(side);
    Box line{}, inner{}, outer{};
    if (name == "min-x")
        line = {68, 95, 70, 95}, inner = {71, 95, 71, 95}, outer = {67, 95, 67, 95};
    else if (name == "max-x")
        line = {170, 95, 172, 95}, inner = {169, 95, 169, 95}, outer = {173, 95, 173, 95};
    else if (name == "max-y")
        line = {95, 170, 95, 172}, inner = {95, 169, 95, 169}, outer = {95, 173, 95, 173};
    else
        line = {95, 68, 95, 70}, inner = {95, 71, 95, 71}, outer = {95, 67, 95, 67};
    if (drawn)
        EXPECT_TRUE(s.allLit(line.x0, line.y0, line.x1, line.y1));
    else
        EXPECT_TRUE(s.noneLit(line.x0, line.y0, line.x1, line.y1));
    EXPECT_TRUE(s.noneLit(inner.x0, inner.y0, inner.x1, inner.y1));
    EXPECT_TRUE(s.noneLit(outer.x0, outer.y0, outer.x1, outer.y1));
}

void expectCovered(const Scene& s, const anmBounds& extent)
{
    anmRect drawn;
    ASSERT_TRUE(s.drawnBox(drawn));
    const anmRect covered(extent);
    EXPECT_LE(covered.min.x, drawn.min.x);
    EXPECT_LE(covered.min.y, drawn.min.y);
    EXPECT_GE(covered.max.x, drawn.max.x);
    EXPECT_GE(covered.max.y, drawn.max.y);
}

TEST(LensDecorator, UnfoldedLensShowsTheFramedOutlineHandlesAndStrips)
{
    Scene s;
    s.decorator->draw(true);
    EXPECT_EQ(s.image.pixel(70, 95), Grey);

    for (const char* side : {"min-x", "max-x", "max-y", "min-y"})
        expectSide(s, side, true);
    for (int x : {70, 120, 170})
        for (int y : {70, 120, 170})
            if (x != 120 || y != 120)
                expectHandle(s, x, y, true);

    // The magnified focus: its outline and its eight handles.
    EXPECT_TRUE(s.allLit(90, 100, 90, 110) && s.allLit(150, 100, 150, 110));
    EXPECT_TRUE(s.allLit(100, 90, 110, 90) && s.allLit(100, 150, 110, 150));
    EXPECT_TRUE(s.noneLit(94, 94, 117, 117));
    for (int x : {90, 120, 150})
        for (int y : {90, 120, 150})
            if (x != 120 || y != 120)
                expectHandle(s, x, y, true);

    // Magnifier strip 4..14 pixels beyond max-x, scoop strip beyond max-y.
    EXPECT_TRUE(s.allLit(174, 75, 174, 115) && s.allLit(184, 75, 184, 165) && s.allLit(174, 70, 184, 70));
    EXPECT_TRUE(s.allLit(75, 174, 165, 174) && s.allLit(75, 184, 165, 184) && s.allLit(70, 174, 70, 184));
    EXPECT_TRUE(s.noneLit(40, 40, 66, 280) && s.noneLit(40, 40, 280, 66));
}

TEST(LensDecorator, FoldedLensDropsTheSideItsFocusCrosses)
{
    struct Case
    {
        float fx, fy;
        const char* hidden;
        int handleX, handleY; // that side's edge handle
    };
    const std::vector<Case> cases = {
        {20.0f, 0.0f, "max-x", 170, 120},
        {-20.0f, 0.0f, "min-x", 70, 120},
        {0.0f, 20.0f, "max-y", 120, 170},
        {0.0f, -20.0f, "min-y", 120, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden);
        Scene s;
        s.fold(c.fx, c.fy);
        s.decorator->draw(true);
        for (const char* side : {"min-x", "max-x", "max-y", "min-y"})
            expectSide(s, side, std::string(side) != c.hidden);
        expectHandle(s, c.handleX, c.handleY, false);
        // Every corner keeps its handle: its other side is still drawn.
        for (int x : {70, 170})
            for (int y : {70, 170})
                expectHandle(s, x, y, true);
    }

    // Folded right the magnified focus spans 130..190, past the outer
    // rectangle, and the magnifier strip moves to the min-x side.
    Scene s;
    s.fold(20.0f, 0.0f);
    s.decorator->draw(true);
    EXPECT_TRUE(s.allLit(190, 100, 190, 110));
    expectHandle(s, 190, 150, true);
    EXPECT_TRUE(s.allLit(56, 75, 56, 165) && s.allLit(66, 75, 66, 115) && s.allLit(56, 170, 66, 170));
    EXPECT_TRUE(s.noneLit(195, 40, 280, 280));
}

TEST(LensDecorator, StripsFollowTheirSideFlags)
{
    struct Case
    {
        bool magnifierAtMaxX, scoopAtMinY;
        int magnifierX0, scoopY0;
    };
    const std::vector<Case> cases = {
        {true, false, 174, 174},
        {false, false, 56, 174},
        {true, true, 174, 56},
        {false, true, 56, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "magnifier at max-x " << c.magnifierAtMaxX << ", scoop at min-y "
                                        << c.scoopAtMinY);
        Scene s;
        s.decorator->flags.set(D::MagnifierAtMaxX, c.magnifierAtMaxX);
        s.decorator->flags.set(D::ScoopAtMinY, c.scoopAtMinY);
        s.decorator->draw(true);
        const int mx = c.magnifierX0, otherMx = mx == 174 ? 56 : 174;
        EXPECT_TRUE(s.allLit(mx, 75, mx, 115) && s.allLit(mx + 10, 75, mx + 10, 115));
        EXPECT_TRUE(s.noneLit(otherMx, 75, otherMx + 10, 115));
        const int sy = c.scoopY0, otherSy = sy == 174 ? 56 : 174;
        EXPECT_TRUE(s.allLit(125, sy, 165, sy) && s.allLit(125, sy + 10, 165, sy + 10));
        EXPECT_TRUE(s.noneLit(125, otherSy, 165, otherSy + 10));
    }

    // Both strips switched off.
    Scene s;
    s.decorator->flags.set(D::MagnifierStrip | D::ScoopStrip, false);
    s.decorator->draw(true);
    EXPECT_TRUE(s.noneLit(174, 40, 280, 280) && s.noneLit(40, 174, 280, 280));
}

TEST(LensDecorator, LevelBarsShowMagnificationAndScoop)
{
    // Strip height and width 100; the bars span at most 100 - 4.
    for (float level : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(level);
        Scene s;
        s.decorator->normalisedMagnification = level;
        s.lens->setScoop(level);
        s.decorator->draw(true);

        // Magnifier bar: columns 176..182 rising from row 170.
        const int length = int(std::lround(96.0f * level));
        EXPECT_TRUE(s.allLit(176, 170 - length, 182, 170));
        EXPECT_TRUE(s.noneLit(175, 71, 183, 169 - length));
        EXPECT_TRUE(s.noneLit(175, 71, 175, 169) && s.noneLit(183, 71, 183, 169));

        // Scoop bar: rows 176..182 growing from column 72.
        const int width = int(std::lround(96.0f * level));
        if (width > 0) {
            EXPECT_TRUE(s.allLit(72, 176, 72 + width, 182));
        }
        EXPECT_TRUE(s.noneLit(width > 0 ? 73 + width : 71, 175, 169, 183));
        EXPECT_TRUE(s.noneLit(71, 175, 71, 183) && s.noneLit(71, 175, 169, 175) && s.noneLit(71, 183, 169, 183));
    }
}

TEST(LensDecorator, ExtentCoversEverythingDrawn)
{
    struct Case
    {
        const char* name;
        float fx, fy;
        bool place;
        bool framed;
        float scale = 1.0f; // of the on-screen sizes, as on a HiDPI screen
    };
    const std::vector<Case> cases = {
        {"unfolded", 0.0f, 0.0f, false, true},
        {"folded right", 20.0f, 0.0f, false, true},
        {"folded down and left", -20.0f, 20.0f, false, true},
        {"placing", 0.0f, 0.0f, true, true},
        {"simple outline, folded right", 20.0f, 0.0f, false, false},
        {"unfolded at 1.25", 0.0f, 0.0f, false, true, 1.25f},
        {"folded down and left at 1.5", -20.0f, 20.0f, false, true, 1.5f},
        {"unfolded at 2", 0.0f, 0.0f, false, true, 2.0f},
        {"simple outline, folded right, at 2", 20.0f, 0.0f, false, false, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.fold(c.fx, c.fy);
        s.decorator->scaleX = s.decorator->scaleY = c.scale;
        s.decorator->flags.set(D::FramedOutline, c.framed);
        if (c.place) {
            s.decorator->flags.set(D::PlaceActive, true);
            s.decorator->placeOffset = anmPoint(40.0f, 60.0f);
        }
        s.decorator->updateExtent();
        const anmBounds planned = s.decorator->extent;
        s.decorator->draw(true);
        expectCovered(s, planned);
        expectCovered(s, s.decorator->extent);

        // No more than the growth of three (scaled) pixels beyond what is drawn.
        anmRect drawn;
        ASSERT_TRUE(s.drawnBox(drawn));
        const anmRect covered(planned);
        const int growth = int(std::ceil(3.0f * c.scale));
        EXPECT_LE(drawn.min.x - covered.min.x, growth);
        EXPECT_LE(drawn.min.y - covered.min.y, growth);
        EXPECT_LE(covered.max.x - drawn.max.x, growth);
        EXPECT_LE(covered.max.y - drawn.max.y, growth);
    }
}

TEST(LensDecorator, PlacePreviewIsDrawnThroughTheDisplacement)
{
    // Shifted down, clear of the lens: the preview outlines are straight.
    {
        Scene s;
        s.decorator->flags.set(D::PlaceActive, true);
        s.decorator->placeOffset = anmPoint(0.0f, 100.0f);
        s.decorator->draw(true);
        EXPECT_TRUE(s.allLit(70, 270, 170, 270) && s.allLit(70, 190, 70, 270) && s.allLit(170, 190, 170, 270));
        EXPECT_TRUE(s.allLit(110, 210, 130, 210) && s.allLit(110, 230, 130, 230) && s.allLit(110, 210, 110, 230));
        EXPECT_TRUE(s.noneLit(111, 211, 129, 229));
    }
    // Shifted right by 30: the preview's min-x edge x = 100 crosses the
    // shoulder and is seen where the lens shows that line.
    {
        Scene s;
        s.decorator->flags.set(D::PlaceActive, true);
        s.decorator->placeOffset = anmPoint(30.0f, 0.0f);
        s.decorator->draw(true);
        anmPoint seen;
        s.space->displace(anmPoint(100.0f, 120.0f), &seen);
        ASSERT_LT(seen.x, 90.0f);
        const int x = int(std::lround(seen.x));
        EXPECT_GT(s.count(x - 1, 120, x + 1, 120), 0);
        EXPECT_FALSE(s.lit(100, 120));
        EXPECT_TRUE(s.allLit(200, 75, 200, 165)); // the max-x edge lies outside the lens
    }
    // Without PlaceActive, or without the translucent style, no preview.
    for (int cleared : {int(D::PlaceActive), int(D::Translucent)}) {
        Scene s;
        s.decorator->flags.set(D::PlaceActive, true);
        s.decorator->flags.set(cleared, false);
        s.decorator->placeOffset = anmPoint(0.0f, 100.0f);
        s.decorator->draw(true);
        EXPECT_TRUE(s.noneLit(60, 200, 180, 280));
    }
}

TEST(LensDecorator, DrawRestoresTheCanvasAlpha)
{
    const std::vector<int> changes = {
        0,
        D::MagnifyActive | D::ScoopActive,
        D::PlaceActive,
        D::CornerBox | D::TitleStrip,
    };
    for (bool translucent : {true, false})
        for (bool framed : {true, false})
            for (int change : changes) {
                SCOPED_TRACE(testing::Message() << "translucent " << translucent << " framed " << framed
                                                << " flags " << change);
                Scene s;
                s.decorator->flags.set(D::Translucent, translucent);
                s.decorator->flags.set(D::FramedOutline, framed);
                s.decorator->flags.set(change, true);
                s.canvas->setAlpha(77);
                const anmIntPoint origin = s.canvas->origin();
                s.decorator->draw(true);
                EXPECT_EQ(s.canvas->alpha(), 77);
                EXPECT_EQ(s.canvas->origin(), origin);
                EXPECT_FALSE(s.canvas->dashed());
            }
}

TEST(LensDecorator, NothingIsDrawnWhenInvisibleOrWithoutCollaborators)
{
    Scene s;
    s.decorator->updateExtent();
    const anmBounds extent = s.decorator->extent;
    s.decorator->flags.set(D::Visible, false);
    s.decorator->draw(true);
    EXPECT_TRUE(s.noneLit(0, 0, 319, 319));
    EXPECT_EQ(s.decorator->extent, extent);

    // Without a lens space there is no displayed focus: nothing to draw or cover.
    anmLensDecorator* bare = new anmLensDecorator(s.canvas, s.lens, nullptr);
    anmRef(bare);
    bare->flags.set(D::ScoopStrip | D::FramedOutline, true);
    bare->updateExtent();
    bare->draw(true);
    EXPECT_EQ(bare->extent, anmBounds(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(s.noneLit(0, 0, 319, 319));
    anmUnref(bare);

    // Without a lens, likewise.
    anmLensDecorator* lensless = new anmLensDecorator(s.canvas, nullptr, s.space);
    anmRef(lensless);
    lensless->draw(true);
    lensless->updateExtent();
    EXPECT_TRUE(s.noneLit(0, 0, 319, 319));
    anmUnref(lensless);
}

class ShapedLens : public anmRectLens
{
public:
    ShapedLens() : anmRectLens(20.0f, 20.0f) {}
    int kind() const override { return 3; }
};

TEST(LensDecorator, KeepsItsCollaboratorsCountedAndTheirFlagsCurrent)
{
    Scene s;
    EXPECT_EQ(s.canvas->refCount, 2u);
    EXPECT_EQ(s.space->refCount, 2u);
    EXPECT_FALSE(s.decorator->flags.isAnySet(D::ShapedLens)); // the rectangular lens has an even kind

    // A flipped canvas: the scoop side reverses.
    anmImageCanvas* flipped = new anmImageCanvas(anmBounds(0.0f, 0.0f, 320.0f, 320.0f), 320, 320, s.buffers);
    anmRef(flipped);
    s.decorator->setCanvas(flipped);
    EXPECT_EQ(s.canvas->refCount, 1u);
    EXPECT_EQ(flipped->refCount, 2u);
    EXPECT_FALSE(s.decorator->flags.isAnySet(D::UnflaggedView));
    EXPECT_FALSE(s.decorator->scoopAtMaxY());
    s.decorator->setCanvas(nullptr); // keeps the flag
    EXPECT_EQ(flipped->refCount, 1u);
    s.decorator->setCanvas(s.canvas);
    EXPECT_TRUE(s.decorator->flags.isAnySet(D::UnflaggedView));
    EXPECT_TRUE(s.decorator->scoopAtMaxY());
    s.decorator->setCanvas(s.canvas);
    EXPECT_EQ(s.canvas->refCount, 2u);
    anmUnref(flipped);

    // A shaped lens: dashed edge lines without soft lines or edge handles.
    ShapedLens* shaped = new ShapedLens();
    anmRef(shaped);
    shaped->setShoulders(40.0f, 40.0f, 40.0f, 40.0f);
    shaped->setPosition(anmPoint(120.0f, 120.0f));
    shaped->setMagnification(3.0f, 512.0f, false);
    s.decorator->setLens(shaped);
    EXPECT_EQ(shaped->refCount, 2u);
    EXPECT_EQ(s.lens->refCount, 2u); // the scene and the lens space
    EXPECT_TRUE(s.decorator->flags.isAnySet(D::ShapedLens));
    s.decorator->setLens(nullptr);
    EXPECT_TRUE(s.decorator->flags.isAnySet(D::ShapedLens));
    s.decorator->setLens(shaped);
    s.space->removeLens(s.lens);
    s.space->addLens(shaped, 0);
    s.decorator->draw(true);
    EXPECT_TRUE(s.allLit(70, 81, 70, 84) && s.noneLit(70, 76, 70, 79)); // 5 on, 5 off from row 70
    EXPECT_TRUE(s.noneLit(68, 76, 69, 114));
    EXPECT_TRUE(s.noneLit(71, 118, 73, 123));
    expectHandle(s, 70, 70, true);
    anmUnref(shaped);

    s.decorator->setLens(s.lens);
    EXPECT_FALSE(s.decorator->flags.isAnySet(D::ShapedLens));
}

} // namespace
