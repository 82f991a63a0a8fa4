// The lens controller against the application's scene: a 29 x 29 focus with
// shoulders of 100 at (214, 214), magnification 3, scoop 0.3, seen from 512
// through a 512 x 512 view whose transform does not mirror. The displayed
// focus is then 87 wide around (214, 214), the outer rectangle spans
// 99.5 .. 328.5 on both axes, and the hit tolerance is 4 pixels.

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmLensDecorator.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include <QMouseEvent>
#include <QPointingDevice>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using C = anmLensController;
using D = anmLensDecorator;

// The viewing distance the lens space is built with. Magnifications are set and read at the same
// distance.
const float ViewDistance = 512.0f;

// What an observer saw of one Interaction notification.
struct Seen
{
    // subCode stays -1 for anything but an Interaction notification. `lens` is filled only for
    // LensAttached, and device and mapped only for the other sub-codes.
    int code;
    anmObject* sender;
    int subCode;
    anmPoint device;
    anmPoint mapped;
    anmObject* lens;
};

// An observer that records each forwarded notification in order; other event codes are ignored.
class Recorder : public anmObject
{
public:
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override
    {
        if (code != anmEvent::Forwarded)
            return 0;
        const anmForwardedEvent* e = anmForwardedEventOf(what);
        (void)sender;
        (void)extra;
        Seen s{e->code, e->sender, -1, anmPoint(), anmPoint(), nullptr};
        if (e->code == anmEvent::Interaction) {
            // The sub-code is not carried by the event itself: it is read from the sending
            // controller's lastNotification.
            s.subCode = static_cast<anmLensController*>(e->sender)->lastNotification();
            // For LensAttached the payload is the lens and `extra` must be 0. Otherwise both
            // payloads point to points, the device point and the mapped point, and are copied into
            // the record.
            if (s.subCode == C::LensAttached) {
                s.lens = anmEventPointer<anmLens>(e->what);
                EXPECT_EQ(0, e->extra);
            } else {
                s.device = *anmEventPointer<const anmPoint>(e->what);
                s.mapped = *anmEventPointer<const anmPoint>(e->extra);
            }
        }
        seen.push_back(s);
        return 0;
    }

    std::vector<Seen> seen;
};

class LensControllerTest : public ::testing::Test
{
protected:
    // Builds the scene described at the top of the file. The transform is not referenced here: the
    // controller holds it, and its count is checked to be 1.
    void SetUp() override
    {
        space = new anmLensSpace(ViewDistance);
        anmRef(space);
        lens = new anmRectLens(29.0f, 29.0f);
        anmRef(lens);
        lens->setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
        lens->setPosition(anmPoint(214.0f, 214.0f));
        lens->setScoop(0.3f);
        lens->setMagnification(3.0f, ViewDistance, false);
        space->addLens(lens, 0);

        decorator = new anmLensDecorator(nullptr, lens, space);
        anmRef(decorator);

        transform = new anmViewTransform(anmBounds(0, 0, 512, 512), anmBounds(0, 0, 512, 512));
        // With both Y-up flags cleared the transform does not mirror, so the controller sets
        // UnflaggedView at attachment.
        transform->flags.set(anmViewTransform::WorldYUp | anmViewTransform::DeviceYUp, false);

        controller = new anmQtLensController(lens, space);
        anmRef(controller);
        controller->setDecorator(decorator);
        // The magnifier strip maps onto 1 .. 7. The decorator's normalised value is (m - 1) / (max
        // - 1), so the set-up's 3 gives 2 / 6.
        controller->setMaxMagnification(7.0f);
        // The lens centre is clamped to 0 .. 512 on both axes at the end of move and place drags.
        controller->setConstraintBounds(anmBounds(0, 0, 512, 512));
        controller->setViewTransform(transform);
    }

    // The transform is released through the controller, which alone references it.
    void TearDown() override
    {
        anmUnref(controller);
        anmUnref(decorator);
        anmUnref(lens);
        anmUnref(space);
    }

    // Real Qt events through the adapter.
    void press(int x, int y, Qt::MouseButton b = Qt::LeftButton,
               Qt::KeyboardModifiers k = Qt::NoModifier)
    {
        // The pressed button is passed both as the event's button and as its held buttons.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, y), QPointF(x, y), b, b, k, &mouse);
        controller->mousePress(&e);
    }

    void drag(int x, int y, Qt::KeyboardModifiers k = Qt::NoModifier)
    {
        // A move with the left button held, which the controller treats as a drag; hover sends the
        // same move with no button held.
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::LeftButton, k,
                      &mouse);
        controller->mouseMove(&e);
    }

    void hover(int x, int y)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier, &mouse);
        controller->mouseMove(&e);
    }

    void release(int x, int y, Qt::MouseButton b = Qt::LeftButton,
                 Qt::KeyboardModifiers k = Qt::NoModifier)
    {
        // After a release no button is held. The point is also passed directly to mouseRelease.
        QMouseEvent e(QEvent::MouseButtonRelease, QPointF(x, y), QPointF(x, y), b, Qt::NoButton, k,
                      &mouse);
        controller->mouseRelease(anmPoint(x, y), &e);
    }

    float magnification() const { return lens->magnification(ViewDistance); }

    // Where the lens centre appears once the space displaces it. While the lens is folded this
    // differs from lens->position.
    anmPoint shownCentre() const
    {
        anmPoint seen;
        space->displace(lens->position, &seen);
        return seen;
    }

    bool decoratorFlag(int bit) const { return (decorator->flags.bits & bit) != 0; }

    // The events' own device: without an application Qt would make a
    // process-wide one that is never freed.
    QPointingDevice mouse{QStringLiteral("test mouse"), 1, QInputDevice::DeviceType::Mouse,
                          QPointingDevice::PointerType::Generic,
                          QInputDevice::Capability::Position, 1, 3};
    anmLensSpace* space = nullptr;
    anmRectLens* lens = nullptr;
    anmLensDecorator* decorator = nullptr;
    anmViewTransform* transform = nullptr;
    anmQtLensController* controller = nullptr;
};

#define EXPECT_POINT_NEAR(ex, ey, p, tol)                                                          \
    do {                                                                                           \
        EXPECT_NEAR((ex), (p).x, (tol));                                                           \
        EXPECT_NEAR((ey), (p).y, (tol));                                                           \
    } while (0)

#define EXPECT_BOUNDS_NEAR(e, b, tol)                                                              \
    do {                                                                                           \
        EXPECT_NEAR((e).x0, (b).x0, (tol));                                                        \
        EXPECT_NEAR((e).y0, (b).y0, (tol));                                                        \
        EXPECT_NEAR((e).x1, (b).x1, (tol));                                                        \
        EXPECT_NEAR((e).y1, (b).y1, (tol));                                                        \
    } while (0)

// The outer rectangle of the set-up: 214 ± (29 / 2 + 100) = 99.5 .. 328.5.
const anmBounds AppOuter(99.5f, 99.5f, 328.5f, 328.5f);

// ---------------------------------------------------------------------------
// Attachment and options

TEST_F(LensControllerTest, DefaultsAndAttachment)
{
    // A controller with nothing attached shows the defaults: these option bits, a maximum of 10, a
    // tolerance of 4 and empty constraint bounds.
    anmLensController bare(nullptr, nullptr);
    EXPECT_EQ(C::None, bare.mode());
    EXPECT_EQ(C::NoHandle, bare.handle());
    EXPECT_EQ(0x4000 | 0x400000 | 0x800000 | 0x1000000 | 0x2000000 | 0x4000000 | 0x10000000
                  | 0x40000000,
              bare.options());
    EXPECT_FLOAT_EQ(10.0f, bare.maxMagnification());
    EXPECT_EQ(4, bare.handleTolerance());
    EXPECT_TRUE(bare.constraintBounds().isEmpty());

    // The application's set-up: lens, space, decorator, 7, an unmirrored view.
    EXPECT_EQ(lens, controller->lens());
    EXPECT_EQ(space, controller->lensSpace());
    EXPECT_EQ(transform, controller->viewTransform());
    EXPECT_TRUE(controller->hasOption(C::UnflaggedView));
    EXPECT_FALSE(controller->hasOption(C::FoldedRight));
    EXPECT_TRUE(controller->hasOption(C::FoldedUp));
    EXPECT_NEAR(2.0f / 6.0f, decorator->normalisedMagnification, 1e-5f);
    // The transform is held by the controller alone.
    EXPECT_EQ(1u, transform->refCount);

    // Changing the maximum rescales the normalised value at once: (3 - 1) / (5 - 1) = 2 / 4.
    controller->setMaxMagnification(5.0f);
    EXPECT_NEAR(2.0f / 4.0f, decorator->normalisedMagnification, 1e-5f);

    // setLens with another lens: the decorator follows, the drag bits are cleared.
    controller->setOption(C::MagnifyDragged | C::ScoopDragged, true);
    // With a magnification of 2 and a maximum of 5 the normalised value is (2 - 1) / (5 - 1) = 1 /
    // 4.
    anmRectLens* other = new anmRectLens(10.0f, 10.0f);
    anmRef(other);
    other->setMagnification(2.0f, ViewDistance, false);
    other->setFold(0.5f, 0.5f); // down on screen
    controller->setLens(other);
    EXPECT_EQ(other, decorator->lens());
    EXPECT_NEAR(1.0f / 4.0f, decorator->normalisedMagnification, 1e-5f);
    EXPECT_FALSE(controller->hasOption(C::MagnifyDragged | C::ScoopDragged));
    EXPECT_TRUE(controller->hasOption(C::FoldedRight));
    EXPECT_FALSE(controller->hasOption(C::FoldedUp));
    controller->setLens(nullptr);
    EXPECT_EQ(nullptr, decorator->lens());
    // After detaching, the only reference left is the one taken here.
    EXPECT_EQ(1u, other->refCount);
    anmUnref(other);
}

TEST_F(LensControllerTest, ViewTransformFlagsAtAttachment)
{
    struct Case
    {
        bool qt;
        int flags;
        int flagsAfter;
        bool unflagged;
    };
    // Flags are the transform's bits before and after attachment. Only a transform left with no
    // bits makes the view unflagged.
    const Case cases[] = {
        {false, 0, 0, true},
        {false, 2, 2, false}, // a mirroring transform is not "unflagged"
        {false, 3, 3, false},
        {true, 2, 0, true},   // Qt's device axis points down: the adapter clears DeviceYUp
        {true, 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.qt) + " flags " + std::to_string(c.flags));
        anmLensController* ctl = c.qt ? new anmQtLensController(lens, space)
                                       : new anmLensController(lens, space);
        anmRef(ctl);
        anmViewTransform* t = new anmViewTransform();
        t->flags.bits = c.flags;
        ctl->setViewTransform(t);
        EXPECT_EQ(c.flagsAfter, t->flags.bits);
        EXPECT_EQ(c.unflagged, ctl->hasOption(C::UnflaggedView));
        // Once set, the bit stays, whatever is attached later.
        anmViewTransform* flagged = new anmViewTransform();
        ctl->setViewTransform(flagged);
        EXPECT_EQ(c.unflagged, ctl->hasOption(C::UnflaggedView));
        ctl->setViewTransform(nullptr);
        EXPECT_EQ(nullptr, ctl->viewTransform());
        anmUnref(ctl);
    }
}

// ---------------------------------------------------------------------------
// Hit test

TEST_F(LensControllerTest, HitTestAroundTheApplicationLens)
{
    struct Case
    {
        const char* where;
        float x, y;
        int mode;
        int handle;
        bool overFocus;
    };
    // Displayed focus 170.5 .. 257.5 with a tolerance of 4, so its edge handles lie at about 166.5
    // .. 261.5. Edge handles reach 4 from the edge's centre: 218 hits and 218.5 does not. The
    // outer band is 324.5 .. 332.5, with 332.5 itself in no band. Beyond it the magnifier strip
    // runs at max x to 342.5, and the scoop strip at max y, each along the outer rectangle.
    const Case cases[] = {
        {"centre", 214, 214, C::Move, C::NoHandle, true},
        {"inside the displayed focus", 240, 190, C::Move, C::NoHandle, true},
        {"focus band, max x", 259, 190, C::Fold, C::NoHandle, true},
        {"focus band, min y", 190, 169, C::Fold, C::NoHandle, true},
        {"focus max-x edge", 259, 214, C::Resize, C::MaxXEdge, true},
        {"focus min-x edge", 169, 214, C::Resize, C::MinXEdge, true},
        {"focus max-y edge", 214, 259, C::Resize, C::MaxYEdge, true},
        {"focus min-y edge", 214, 169, C::Resize, C::MinYEdge, true},
        {"focus corner min x max y", 169, 259, C::Resize, C::MinXMaxYCorner, true},
        {"focus corner max x max y", 259, 259, C::Resize, C::MaxXMaxYCorner, true},
        {"focus corner min x min y", 169, 169, C::Resize, C::MinXMinYCorner, true},
        {"focus corner max x min y", 259, 169, C::Resize, C::MaxXMinYCorner, true},
        {"shoulder", 300, 214, C::Move, C::NoHandle, false},
        {"shoulder, near the corner", 310, 120, C::Move, C::NoHandle, false},
        {"outer band, max x", 330, 150, C::Place, C::NoHandle, false},
        {"outer band, min x", 98, 150, C::Place, C::NoHandle, false},
        {"outer band, max y", 150, 330, C::Place, C::NoHandle, false},
        {"outer band, min y", 150, 98, C::Place, C::NoHandle, false},
        {"outer max-x edge", 330, 214, C::Resize, C::MaxXEdge, false},
        {"outer max-x edge, one tolerance off centre", 330, 218, C::Resize, C::MaxXEdge, false},
        {"outer band just past the edge handle", 330, 218.5f, C::Place, C::NoHandle, false},
        {"outer min-x edge", 98, 214, C::Resize, C::MinXEdge, false},
        {"outer max-y edge", 214, 330, C::Resize, C::MaxYEdge, false},
        {"outer min-y edge", 214, 98, C::Resize, C::MinYEdge, false},
        {"outer corner min x max y", 98, 330, C::Resize, C::MinXMaxYCorner, false},
        {"outer corner max x max y", 330, 330, C::Resize, C::MaxXMaxYCorner, false},
        {"outer corner min x min y", 98, 98, C::Resize, C::MinXMinYCorner, false},
        {"outer corner max x min y", 330, 98, C::Resize, C::MaxXMinYCorner, false},
        {"on the outer band's outer boundary: in no band", 332.5f, 150, C::Move, C::NoHandle, false},
        {"magnifier strip", 337, 200, C::Magnify, C::NoHandle, false},
        {"magnifier strip, first pixel", 333, 99.5f, C::Magnify, C::NoHandle, false},
        {"magnifier strip, last column", 342.5f, 328.5f, C::Magnify, C::NoHandle, false},
        {"beyond the magnifier strip", 343, 200, C::None, C::NoHandle, false},
        {"level with the strip, above the lens", 337, 95, C::None, C::NoHandle, false},
        {"min-x side: no strip while unfolded", 92, 200, C::None, C::NoHandle, false},
        {"scoop strip", 200, 337, C::Scoop, C::NoHandle, false},
        {"min-y side: no strip while unfolded", 200, 92, C::None, C::NoHandle, false},
        {"where the strips would meet", 337, 337, C::None, C::NoHandle, false},
        {"far away", 450, 450, C::None, C::NoHandle, false},
    };
    // Each case relies on hitTest alone to set mode, handle and OverFocus.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        controller->hitTest(anmPoint(c.x, c.y));
        EXPECT_EQ(c.mode, controller->mode());
        EXPECT_EQ(c.handle, controller->handle());
        EXPECT_EQ(c.overFocus, controller->hasOption(C::OverFocus));
    }

    // A hover through the adapter runs the same test.
    hover(169, 259);
    EXPECT_EQ(C::Resize, controller->mode());
    EXPECT_EQ(C::MinXMaxYCorner, controller->handle());
    hover(337, 200);
    EXPECT_EQ(C::Magnify, controller->mode());
    EXPECT_EQ(C::NoHandle, controller->handle());
}

TEST_F(LensControllerTest, HitTestWithOptions)
{
    struct Case
    {
        const char* what;
        int set;
        int clear;
        float x, y;
        int mode;
        int handle;
    };
    const Case cases[] = {
        {"locked: handle moves", C::HandlesLocked, 0, 259, 214, C::Move, C::NoHandle},
        {"locked: band moves", C::HandlesLocked, 0, 330, 150, C::Move, C::NoHandle},
        {"locked: no magnifier", C::HandlesLocked, 0, 337, 200, C::None, C::NoHandle},
        {"locked: no scoop", C::HandlesLocked, 0, 200, 337, C::None, C::NoHandle},
        {"locked, move disabled", C::HandlesLocked, C::MoveEnabled, 214, 214, C::None, C::NoHandle},
        {"square only: no edge handle, folds", C::SquareResizeOnly, 0, 259, 214, C::Fold, C::NoHandle},
        {"square only: corner", C::SquareResizeOnly, 0, 259, 259, C::Resize, C::MaxXMaxYCorner},
        {"no resize: focus handle folds", 0, C::ResizeEnabled, 259, 259, C::Fold, C::NoHandle},
        {"no resize: outer handle places", 0, C::ResizeEnabled, 330, 214, C::Place, C::NoHandle},
        {"no fold: band moves", 0, C::FoldEnabled, 259, 190, C::Move, C::NoHandle},
        {"no fold, no move", 0, C::FoldEnabled | C::MoveEnabled, 259, 190, C::None, C::NoHandle},
        {"no place: band moves", 0, C::PlaceEnabled, 330, 150, C::Move, C::NoHandle},
        {"no move: inside is nothing", 0, C::MoveEnabled, 214, 214, C::None, C::NoHandle},
        {"no magnify", 0, C::MagnifyEnabled, 337, 200, C::None, C::NoHandle},
        {"no scoop", 0, C::ScoopEnabled, 200, 337, C::None, C::NoHandle},
    };
    // After each case all bits are cleared and the defaults put back, so the options of one case
    // do not leak into the next.
    const int defaults = controller->options();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller->setOption(c.set, true);
        controller->setOption(c.clear, false);
        controller->hitTest(anmPoint(c.x, c.y));
        EXPECT_EQ(c.mode, controller->mode());
        EXPECT_EQ(c.handle, controller->handle());
        controller->setOption(~0, false);
        controller->setOption(defaults, true);
    }
}

TEST_F(LensControllerTest, ThinFocusPrefersTheMaxYHandles)
{
    // A focus 1 unit high (3 displayed) is thinner than twice the tolerance:
    // its min-y and max-y bands overlap and the max-y rows win.
    lens->setFocusHeight(1.0f);
    controller->hitTest(anmPoint(259, 214));
    EXPECT_EQ(C::MaxXMaxYCorner, controller->handle());
    controller->hitTest(anmPoint(169, 214));
    EXPECT_EQ(C::MinXMaxYCorner, controller->handle());
    // The centre of a focus 3 pixels high is within tolerance of both y edges, and the max-y edge
    // is chosen.
    controller->hitTest(anmPoint(214, 214));
    EXPECT_EQ(C::MaxYEdge, controller->handle());
}

TEST_F(LensControllerTest, FoldChoosesTheStripSides)
{
    struct Case
    {
        const char* what;
        float fx, fy;
        bool foldedRight;
        bool foldedUp;
        anmPoint magnifier;
        anmPoint scoop;
    };
    // Strips sit opposite to where the fold pushes the focus; the view's y
    // axis points down, so a positive fold y pushes the focus down.
    const Case cases[] = {
        {"unfolded", 0, 0, false, true, {337, 200}, {200, 337}},
        {"0.01 in x is no fold", 0.01f, 0, false, true, {337, 200}, {200, 337}},
        {"right", 0.02f, 0, true, true, {92, 200}, {200, 337}},
        {"left", -5, 0, false, true, {337, 200}, {200, 337}},
        {"down", 0, 0.02f, false, false, {337, 200}, {200, 92}},
        {"up", 0, -5, false, true, {337, 200}, {200, 337}},
        // The displaced centre carries rounding; a fold y of a few
        // millionths must not throw the scoop strip to the other side.
        {"sideways with noise in y", 5, 4e-6f, true, true, {92, 200}, {200, 337}},
        {"0.01 in y is no fold", 0, 0.01f, false, true, {337, 200}, {200, 337}},
    };
    // setLens re-reads the fold and so sets the strip sides. A fold of 0.01 counts as none and
    // 0.02 as a fold; negative folds leave the strips where they are when unfolded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lens->setFold(c.fx, c.fy);
        controller->setLens(lens);
        EXPECT_EQ(c.foldedRight, controller->hasOption(C::FoldedRight));
        EXPECT_EQ(c.foldedUp, controller->hasOption(C::FoldedUp));
        controller->hitTest(c.magnifier);
        EXPECT_EQ(C::Magnify, controller->mode());
        // The point mirrored about the centre 214 must hit nothing, so the strip is on one side
        // only.
        controller->hitTest(anmPoint(2 * 214 - c.magnifier.x, c.magnifier.y));
        EXPECT_EQ(C::None, controller->mode());
        controller->hitTest(c.scoop);
        EXPECT_EQ(C::Scoop, controller->mode());
        controller->hitTest(anmPoint(c.scoop.x, 2 * 214 - c.scoop.y));
        EXPECT_EQ(C::None, controller->mode());
        // The decorator is told at the next move.
        hover(450, 450);
        EXPECT_EQ(!c.foldedRight, decoratorFlag(D::MagnifierAtMaxX));
        EXPECT_EQ(!c.foldedUp, decoratorFlag(D::ScoopAtMinY));
    }
}

TEST_F(LensControllerTest, FoldChangedMovesTheStripsAtOnce)
{
    // Folded right and down, as a drag leaves it: the strips are on the other sides.
    lens->setFold(6.0f, 5.0f);
    controller->setLens(lens);
    hover(450, 450);
    ASSERT_FALSE(decoratorFlag(D::MagnifierAtMaxX));
    ASSERT_TRUE(decoratorFlag(D::ScoopAtMinY));

    // The fold cleared from outside: flags, decorator and hit areas follow
    // without a move or a setLens.
    lens->setFold(0.0f, 0.0f);
    controller->foldChanged();
    EXPECT_FALSE(controller->hasOption(C::FoldedRight));
    EXPECT_TRUE(controller->hasOption(C::FoldedUp));
    EXPECT_TRUE(decoratorFlag(D::MagnifierAtMaxX));
    EXPECT_FALSE(decoratorFlag(D::ScoopAtMinY));
    controller->hitTest(anmPoint(337, 200));
    EXPECT_EQ(C::Magnify, controller->mode());

    // Without a decorator or a lens it changes only what it can.
    controller->setDecorator(nullptr);
    lens->setFold(6.0f, 0.0f);
    controller->foldChanged();
    EXPECT_TRUE(controller->hasOption(C::FoldedRight));
    EXPECT_TRUE(decoratorFlag(D::MagnifierAtMaxX));
    controller->setLens(nullptr);
    controller->foldChanged();
}

TEST_F(LensControllerTest, WithoutCollaborators)
{
    // With no lens and no space nothing hits and nothing is notified.
    anmLensController bare(nullptr, nullptr);
    Recorder rec;
    bare.addObserver(&rec);
    bare.setInputFlags(C::LeftButton);
    bare.hitTest(anmPoint(214, 214));
    EXPECT_EQ(C::None, bare.mode());
    bare.press(anmPoint(214, 214));
    bare.move(anmPoint(220, 214), false);
    bare.release(anmPoint(220, 214));
    EXPECT_TRUE(rec.seen.empty());

    // A lens but no space: no hit, no moves; press and release still run.
    bare.setLens(lens);
    // Attaching the lens sends a single LensAttached notification.
    ASSERT_EQ(1u, rec.seen.size());
    bare.hitTest(anmPoint(214, 214));
    EXPECT_EQ(C::None, bare.mode());
    bare.press(anmPoint(214, 214));
    bare.move(anmPoint(220, 214), false);
    bare.release(anmPoint(220, 214));
    // Press and release each notify, the move does not: 1 + 2 = 3. The lens is not moved without a
    // space.
    EXPECT_EQ(3u, rec.seen.size());
    EXPECT_POINT_NEAR(214, 214, lens->position, 0);
    bare.setLens(nullptr);
    bare.removeObserver(&rec);
}

// ---------------------------------------------------------------------------
// Notifications

TEST_F(LensControllerTest, ObserverSeesNotificationsInOrder)
{
    // The application's mapping of a 600 x 400 widget around a 512 x 512 image.
    transform->setWorld(anmBounds(-44, 56, 556, 456));
    transform->setDevice(anmBounds(0, 0, 600, 400));
    Recorder rec;
    controller->addObserver(&rec);

    controller->setLens(lens);
    hover(258, 158);
    press(258, 158);
    drag(268, 158);
    // A release of the right button while the left drag is on is ignored and sends no
    // notification.
    release(268, 160, Qt::RightButton); // not the left button: nothing
    release(270, 160);

    controller->removeObserver(&rec);
    ASSERT_EQ(5u, rec.seen.size());
    // Five notifications in order: attachment, hover, press, drag and left release.
    const int subCodes[] = {C::LensAttached, C::Moved, C::Pressed, C::Moved, C::Released};
    const float device[][2] = {{0, 0}, {258, 158}, {258, 158}, {268, 158}, {270, 160}};
    for (size_t i = 0; i < rec.seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen& s = rec.seen[i];
        EXPECT_EQ(anmEvent::Interaction, s.code);
        EXPECT_EQ(controller, s.sender);
        EXPECT_EQ(subCodes[i], s.subCode);
        if (i == 0)
            continue;
        EXPECT_POINT_NEAR(device[i][0], device[i][1], s.device, 0);
        EXPECT_POINT_NEAR(device[i][0] - 44, device[i][1] + 56, s.mapped, 1e-4f);
    }
    EXPECT_EQ(lens, rec.seen[0].lens);
    // The press at world (214, 214) moved the lens by (10, 0) then (12, 2).
    EXPECT_POINT_NEAR(226, 216, lens->position, 1e-4f);
}

// ---------------------------------------------------------------------------
// Drags through the Qt adapter

TEST_F(LensControllerTest, MoveDrag)
{
    // (230, 220) lies inside the displayed focus, so the press starts a move; only the left button
    // bit is recorded.
    press(230, 220);
    EXPECT_EQ(C::Move, controller->mode());
    EXPECT_EQ(C::LeftButton, controller->inputFlags());
    drag(260, 240);
    // The pointer moved by (30, 20), and so does the lens: 214 + 30, 214 + 20.
    EXPECT_POINT_NEAR(244, 234, lens->position, 1e-4f);
    // Leaving the lens does not end the move; the centre stays in the view.
    drag(560, 20);
    EXPECT_EQ(C::Move, controller->mode());
    // Unclamped the centre would be (214 + 330, 214 - 200) = (544, 14); x is clamped to 512.
    EXPECT_POINT_NEAR(512, 14, lens->position, 1e-4f);
    release(600, -50);
    // Measured from the press: y = 214 + (-50 - 220) = -56, clamped to 0. The mode stays Move
    // after the release.
    EXPECT_POINT_NEAR(512, 0, lens->position, 1e-4f);
    EXPECT_EQ(C::Move, controller->mode());

    // Without a constraint the centre goes anywhere.
    controller->setConstraintBounds(anmBounds());
    press(512, 0);
    release(700, -30);
    EXPECT_POINT_NEAR(700, -30, lens->position, 1e-4f);
}

TEST_F(LensControllerTest, ModeCheckStopsADisabledDrag)
{
    press(230, 220);
    // Disabling move mid-drag makes the next move end the drag with mode None, and the lens stays
    // put.
    controller->setOption(C::MoveEnabled, false);
    drag(260, 240);
    EXPECT_EQ(C::None, controller->mode());
    release(260, 240);
    EXPECT_POINT_NEAR(214, 214, lens->position, 0);
}

TEST_F(LensControllerTest, FoldDragMovesTheShownFocusWithThePointer)
{
    // (259, 190) is in the focus band off the edge handle, so the press starts a fold.
    press(259, 190);
    ASSERT_EQ(C::Fold, controller->mode());
    // The offset is taken from the shown centre: no jump at the first move.
    drag(259, 190);
    EXPECT_LT(lens->fold.length(), 1e-4f);
    // A 20-pixel drag moves the shown centre 20 pixels and gives a fold x of 10.
    drag(279, 190);
    EXPECT_POINT_NEAR(234, 214, shownCentre(), 1e-3f);
    EXPECT_NEAR(10.0f, lens->fold.x, 1e-3f);
    // A sideways drag must not move the scoop strip off the max-y side.
    EXPECT_TRUE(controller->hasOption(C::FoldedRight));
    EXPECT_TRUE(controller->hasOption(C::FoldedUp));
    EXPECT_FALSE(decoratorFlag(D::MagnifierAtMaxX));
    EXPECT_FALSE(decoratorFlag(D::ScoopAtMinY));
    // The shown centre is now at (-10, -20) from 214: folded left and up. FoldedRight clears and
    // FoldedUp stays.
    drag(249, 170);
    EXPECT_POINT_NEAR(204, 194, shownCentre(), 1e-3f);
    EXPECT_FALSE(controller->hasOption(C::FoldedRight));
    EXPECT_TRUE(controller->hasOption(C::FoldedUp));
    // The shown centre goes to (214, 254), below the lens centre, so FoldedUp clears and the scoop
    // strip moves to min y.
    drag(259, 230);
    EXPECT_FALSE(controller->hasOption(C::FoldedUp));
    EXPECT_TRUE(decoratorFlag(D::ScoopAtMinY));
    release(259, 230);
    EXPECT_POINT_NEAR(214, 254, shownCentre(), 1e-3f);
    // Folding moves only the shown focus; the lens position itself is unchanged.
    EXPECT_POINT_NEAR(214, 214, lens->position, 0);
}

TEST_F(LensControllerTest, FoldDragOnAnUnmagnifyingLensDoesNothing)
{
    // At magnification 1, x = 230 is within tolerance of the shown edge 228.5 and off the edge
    // handle, so it folds. Nothing can be displaced, though, so the fold stays zero.
    lens->setMagnification(1.0f, ViewDistance, false);
    // The focus is shown at its own size now: 199.5 .. 228.5.
    press(230, 206);
    ASSERT_EQ(C::Fold, controller->mode());
    drag(260, 230);
    release(260, 230);
    EXPECT_POINT_NEAR(0, 0, lens->fold, 0);
}

TEST_F(LensControllerTest, MagnifyDrag)
{
    // The strip maps its height, inset by the tolerance (103.5 .. 324.5), to
    // 1 .. 7, upwards on screen: the middle gives 4.
    press(337, 214);
    ASSERT_EQ(C::Magnify, controller->mode());
    EXPECT_TRUE(decoratorFlag(D::MagnifyActive));
    // The press itself sets the value. 214 is unchanged by the flip, and (214 - 103.5) / 221 =
    // 0.5, so m = 1 + 6 * 0.5 = 4.
    EXPECT_NEAR(4.0f, magnification(), 1e-4f);
    EXPECT_NEAR(0.5f, decorator->normalisedMagnification, 1e-5f);
    // The focus keeps its shown size.
    EXPECT_NEAR(29.0f * 3.0f, lens->focusWidth * magnification(), 1e-3f);

    struct Step
    {
        int y;
        float m;
    };
    // Flipped in the outer rectangle, y becomes 428 - y.
    const Step steps[] = {{104, 1 + 6 * 220.5f / 221}, {99, 7}, {20, 7}, {325, 1}, {500, 1},
                          {158, 1 + 6 * 166.5f / 221}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.y);
        drag(337, s.y);
        EXPECT_NEAR(s.m, magnification(), 1e-4f);
        // At the lower end the value must be exactly 1, not merely near it.
        if (s.m == 1) {
            EXPECT_EQ(1.0f, magnification());
        }
        EXPECT_NEAR((s.m - 1) / 6, decorator->normalisedMagnification, 1e-5f);
        // focusWidth shrinks as magnification grows, so the shown width stays 29 * 3 = 87.
        EXPECT_NEAR(87.0f, lens->focusWidth * magnification(), 1e-3f);
        EXPECT_POINT_NEAR(0, 0, lens->fold, 0);
    }
    release(337, 214);
    EXPECT_NEAR(4.0f, magnification(), 1e-4f);
    EXPECT_FALSE(decoratorFlag(D::MagnifyActive));
    EXPECT_TRUE(controller->hasOption(C::MagnifyDragged));
    // The outer rectangle never changes.
    EXPECT_BOUNDS_NEAR(AppOuter, lens->bounds(), 1e-3f);
}

TEST_F(LensControllerTest, MagnifyKeepsAFoldedFocusWhereItIsShown)
{
    // The application attaches the lens at every press, which refreshes the
    // strip sides: folded to the right, the magnifier is on the min-x side.
    lens->setFold(10.0f, 5.0f);
    controller->setLens(lens);
    const anmPoint before = shownCentre();
    // A fold of (10, 5) shows the centre displaced by twice that: (234, 224).
    EXPECT_POINT_NEAR(234, 224, before, 1e-3f);
    // Folded right, the magnifier strip lies left of the outer rectangle, where x = 90 is.
    press(90, 250);
    ASSERT_EQ(C::Magnify, controller->mode());
    drag(90, 150);
    // y = 150 flips to 278, and 278 - 103.5 = 174.5.
    EXPECT_NEAR(1 + 6 * 174.5f / 221, magnification(), 1e-4f);
    EXPECT_POINT_NEAR(before.x, before.y, shownCentre(), 1e-3f);
    drag(90, 300);
    release(90, 300);
    // y = 300 flips to 128, and 128 - 103.5 = 24.5.
    EXPECT_NEAR(1 + 6 * 24.5f / 221, magnification(), 1e-4f);
    EXPECT_POINT_NEAR(before.x, before.y, shownCentre(), 1e-3f);

    // Down to 1 the fold cannot place the focus: it is left as it was.
    press(90, 250);
    const anmPoint fold = lens->fold;
    // y = 400 flips to 28, below the inset, so the value is 1 and the fold is left unchanged.
    release(90, 400);
    EXPECT_EQ(1.0f, magnification());
    EXPECT_POINT_NEAR(fold.x, fold.y, lens->fold, 0);
}

TEST_F(LensControllerTest, ResizeTheFocus)
{
    struct Case
    {
        const char* what;
        int px, py;
        int handle;
        int x, y;
        Qt::KeyboardModifiers keys;
        float width, height;
    };
    // Shown focus 170.5 .. 257.5 around 214; lens sizes are shown sizes / 3.
    const Case cases[] = {
        {"max-x edge out", 259, 214, C::MaxXEdge, 271, 214, Qt::NoModifier, 114 / 3.0f, 29},
        {"min-y edge in", 214, 169, C::MinYEdge, 214, 190, Qt::NoModifier, 29, 48 / 3.0f},
        {"max-y edge between min y and centre: height 0", 214, 259, C::MaxYEdge, 214, 200,
         Qt::NoModifier, 29, 0},
        {"max-y edge below min y: unchanged", 214, 259, C::MaxYEdge, 214, 150, Qt::NoModifier, 29,
         29},
        {"corner", 259, 259, C::MaxXMaxYCorner, 279, 264, Qt::NoModifier, 130 / 3.0f, 100 / 3.0f},
        {"corner with Shift: square", 259, 259, C::MaxXMaxYCorner, 279, 264, Qt::ShiftModifier,
         130 / 3.0f, 130 / 3.0f},
        {"corner min x min y with Shift", 169, 169, C::MinXMinYCorner, 204, 150, Qt::ShiftModifier,
         128 / 3.0f, 128 / 3.0f},
        {"edge with Shift stays an edge", 259, 214, C::MaxXEdge, 271, 260, Qt::ShiftModifier,
         114 / 3.0f, 29},
        {"beyond the outer rectangle: (229 - 1) / 3", 259, 259, C::MaxXMaxYCorner, 500, 500,
         Qt::NoModifier, 76, 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Focus and shoulders are reset for each case, because the previous drag changed them.
        lens->setFocusWidth(29);
        lens->setFocusHeight(29);
        lens->setShoulders(100, 100, 100, 100);
        press(c.px, c.py);
        ASSERT_EQ(C::Resize, controller->mode());
        ASSERT_EQ(c.handle, controller->handle());
        ASSERT_TRUE(controller->hasOption(C::OverFocus));
        drag(c.x, c.y, c.keys);
        EXPECT_NEAR(c.width, lens->focusWidth, 1e-3f);
        EXPECT_NEAR(c.height, lens->focusHeight, 1e-3f);
        EXPECT_EQ((c.keys & Qt::ShiftModifier) != 0, controller->hasOption(C::SquareResize));
        release(c.x, c.y, Qt::LeftButton, c.keys);
        EXPECT_NEAR(c.width, lens->focusWidth, 1e-3f);
        EXPECT_NEAR(c.height, lens->focusHeight, 1e-3f);
        // OverFocus is cleared by the release.
        EXPECT_FALSE(controller->hasOption(C::OverFocus));
        // The lens stays where it was, its outer rectangle too.
        EXPECT_POINT_NEAR(214, 214, lens->position, 0);
        EXPECT_BOUNDS_NEAR(AppOuter, lens->bounds(), 1e-3f);
    }
}

TEST_F(LensControllerTest, SquareOnlyResizesCornersAsSquares)
{
    // With SquareResizeOnly a corner resizes square without Shift: 2 * max(65, 50) = 130.
    controller->setOption(C::SquareResizeOnly, true);
    press(259, 259);
    drag(279, 264);
    release(279, 264);
    EXPECT_NEAR(130 / 3.0f, lens->focusWidth, 1e-3f);
    EXPECT_NEAR(130 / 3.0f, lens->focusHeight, 1e-3f);
}

TEST_F(LensControllerTest, ResizeTheOuterRectangle)
{
    struct Case
    {
        const char* what;
        int px, py;
        int handle;
        int x, y;
        Qt::KeyboardModifiers keys;
        anmBounds outer;
    };
    // Outer 99.5 .. 328.5 around 214; the shown focus is 170.5 .. 257.5.
    const Case cases[] = {
        {"max-x edge out", 330, 214, C::MaxXEdge, 350, 214, Qt::NoModifier,
         anmBounds(78, 99.5f, 350, 328.5f)},
        {"min-y edge in", 214, 98, C::MinYEdge, 214, 150, Qt::NoModifier,
         anmBounds(99.5f, 150, 328.5f, 278)},
        {"onto the focus: one unit stays around it", 330, 330, C::MaxXMaxYCorner, 220, 230,
         Qt::NoModifier, anmBounds(169.5f, 169.5f, 258.5f, 258.5f)},
        {"corner with Shift", 98, 330, C::MinXMaxYCorner, 60, 340, Qt::ShiftModifier,
         anmBounds(60, 60, 368, 368)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lens->setShoulders(100, 100, 100, 100);
        press(c.px, c.py);
        ASSERT_EQ(C::Resize, controller->mode());
        ASSERT_EQ(c.handle, controller->handle());
        ASSERT_FALSE(controller->hasOption(C::OverFocus));
        drag(c.x, c.y, c.keys);
        const anmBounds moved = lens->bounds();
        release(c.x, c.y, Qt::LeftButton, c.keys);
        const anmBounds o = lens->bounds();
        EXPECT_BOUNDS_NEAR(c.outer, moved, 1e-3f);
        EXPECT_BOUNDS_NEAR(c.outer, o, 1e-3f);
        EXPECT_EQ(29.0f, lens->focusWidth);
        EXPECT_POINT_NEAR(214, 214, lens->position, 0);
    }
}

TEST_F(LensControllerTest, PlaceDrag)
{
    // (330, 150) is in the outer band off every handle, so the press starts a placement with a
    // zero preview offset.
    press(330, 150);
    ASSERT_EQ(C::Place, controller->mode());
    EXPECT_TRUE(decoratorFlag(D::PlaceActive));
    EXPECT_POINT_NEAR(0, 0, decorator->placeOffset, 0);

    // The preview follows, the lens stays; the preview is not clamped.
    drag(360, 170);
    // The preview offset is the pointer minus the press point; the lens itself stays until
    // release.
    EXPECT_POINT_NEAR(30, 20, decorator->placeOffset, 1e-4f);
    drag(700, 150);
    EXPECT_POINT_NEAR(370, 0, decorator->placeOffset, 1e-4f);
    EXPECT_POINT_NEAR(214, 214, lens->position, 0);

    // A release of another button leaves the preview alone.
    release(700, 150, Qt::RightButton);
    EXPECT_TRUE(decoratorFlag(D::PlaceActive));
    EXPECT_POINT_NEAR(370, 0, decorator->placeOffset, 1e-4f);

    // The final position is clamped to the view.
    release(700, 150);
    // The final position is 214 + 370 = 584 in x, clamped to 512.
    EXPECT_POINT_NEAR(512, 214, lens->position, 1e-4f);
    EXPECT_FALSE(decoratorFlag(D::PlaceActive));
    EXPECT_POINT_NEAR(0, 0, decorator->placeOffset, 0);
}

TEST_F(LensControllerTest, PlaceDropsOnTheUndisplacedPoint)
{
    // Dropping on the magnified focus uses the base point under the pointer:
    // (244, 214) is shown where the base point (224, 214) lies.
    press(330, 150);
    drag(244, 214);
    // The shown 244 lies 30 from the centre at magnification 3, which is base 214 + 30 / 3 = 224.
    // The offset is therefore (224 - 330, 214 - 150) = (-106, 64).
    EXPECT_POINT_NEAR(224 - 330, 214 - 150, decorator->placeOffset, 2e-3f);
    release(244, 214);
    EXPECT_POINT_NEAR(224 - 116, 214 + 64, lens->position, 2e-3f);
}

TEST_F(LensControllerTest, ScoopDrag)
{
    // The strip maps its width, inset by the tolerance (103.5 .. 324.5), to 0 .. 1.
    press(200, 337);
    ASSERT_EQ(C::Scoop, controller->mode());
    EXPECT_TRUE(decoratorFlag(D::ScoopActive));
    // The press sets the scoop: (200 - 103.5) / 221 = 96.5 / 221.
    EXPECT_NEAR(96.5f / 221, lens->scoop, 1e-5f);
    // Positions left of 103.5 clamp to 0, and right of 324.5 to 1, whatever the y.
    drag(50, 337);
    EXPECT_EQ(0.0f, lens->scoop);
    drag(400, 300); // off the strip, still scooping
    EXPECT_EQ(1.0f, lens->scoop);
    EXPECT_EQ(C::Scoop, controller->mode());
    drag(324, 337);
    // (324 - 103.5) / 221 = 220.5 / 221.
    EXPECT_NEAR(220.5f / 221, lens->scoop, 1e-5f);
    // The release does not change the scoop.
    release(150, 337);
    EXPECT_NEAR(220.5f / 221, lens->scoop, 1e-5f);
    EXPECT_FALSE(decoratorFlag(D::ScoopActive));
    EXPECT_TRUE(controller->hasOption(C::ScoopDragged));
    EXPECT_FALSE(controller->hasOption(C::MagnifyDragged));
}

TEST_F(LensControllerTest, AdapterInputBits)
{
    struct Case
    {
        Qt::MouseButton button;
        Qt::KeyboardModifiers keys;
        int bits;
    };
    // Each press sets the low bits from the event's button and modifiers. The Shift bit set
    // beforehand disappears when the event has no Shift.
    const Case cases[] = {
        {Qt::LeftButton, Qt::NoModifier, C::LeftButton},
        {Qt::RightButton, Qt::ShiftModifier, C::RightButton | C::ShiftKey},
        {Qt::MiddleButton, Qt::ControlModifier | Qt::AltModifier,
         C::MidButton | C::ControlKey | C::AltKey},
    };
    for (const Case& c : cases) {
        // Bits above the low twelve are not the adapter's: they survive.
        controller->setInputFlags(0x7000 | C::LeftButton | C::ShiftKey);
        press(450, 450, c.button, c.keys);
        EXPECT_EQ(0x7000 | c.bits, controller->inputFlags());
    }
    // A null event is ignored.
    controller->mousePress(nullptr);
    controller->mouseMove(nullptr);
    controller->mouseRelease(anmPoint(1, 1), nullptr);
}

} // namespace
