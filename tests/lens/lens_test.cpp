/*
 * Tests the lens model. They cover the dropoff profile, which maps a normalised shoulder distance
 * u to a height factor, and who holds references to that profile. They also cover the rectangular
 * lens geometry: a focus rectangle plus four shoulders placed around the lens position, and the
 * scoop that is subtracted inside the shoulder. Finally they cover the PropertyChanged
 * notifications each setter sends. sceneLens builds a shared magnified lens, scooped recomputes
 * the expected scooped value, and RecordingLens captures each notification together with the lens
 * state at that moment.
 */
#include "anm/lens/anmDropoff.h"
#include "anm/lens/anmLens.h"
#include "anm/lens/anmRectLens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Eye distance passed to setMagnification and magnification. With d = 512 and magnification 3, the
// stored height is 512 - 512/3 ≈ 341.33.
const float d = 512.0f;

// A profile with a fixed value, to see what the lens does with it.
class ConstantDropoff : public anmDropoff
{
public:
    // Returns v_ for every u, so lens.profile can be fed fixed values, including zero or negative
    // ones, that the linear profile never produces.
    explicit ConstantDropoff(float v) : v_(v) {}
    float value(float) const override { return v_; }
    // Any value other than the default profile's 1 works here; it only has to be distinguishable.
    int kind() const override { return 7; }

private:
    float v_;
};

// Records each PropertyChanged together with the lens state at that moment,
// so the tests see both the order and that the value was stored first.
class RecordingLens : public anmRectLens
{
public:
    // Focus 29 x 29 with the default shoulders of 1, as ConstructionDefaults shows.
    RecordingLens() : anmRectLens(29.0f, 29.0f) {}

    // The snapshot is taken during the notification, so a setter that notified before storing
    // would leave a snapshot that differs from the final state. The call is then passed on to the
    // base, so forwarding to observers still happens.
    int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t extra) override
    {
        if (code == anmEvent::PropertyChanged) {
            EXPECT_EQ(sender, this);
            EXPECT_EQ(extra, 0);
            properties.push_back(static_cast<int>(what));
            // Brace initialisation is positional, so the shoulder fields must stay in State's
            // order: minX, maxX, maxY, minY.
            snapshots.push_back({fold, position, height, scoop, focusWidth, focusHeight,
                                 shoulderMinX, shoulderMaxX, shoulderMaxY, shoulderMinY});
        }
        return anmRectLens::handleEvent(code, sender, what, extra);
    }

    struct State
    {
        anmPoint fold, position;
        float height, scoop, focusWidth, focusHeight, minX, maxX, maxY, minY;
    };
    std::vector<int> properties;
    std::vector<State> snapshots;
};

// The caller owns the one reference taken here and must anmUnref it. With focus 29 (half 14.5) and
// shoulders 100, the outer x range is 99.5..328.5 and the focus x range is 199.5..228.5.
anmRectLens* sceneLens()
{
    anmRectLens* lens = new anmRectLens(29.0f, 29.0f);
    anmRef(lens);
    lens->setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
    lens->setPosition(anmPoint(214.0f, 214.0f));
    lens->setMagnification(3.0f, d, false);
    lens->setScoop(0.3f);
    return lens;
}

// Expected scooped profile value: v - v * sin(u * pi/2) * s. For v = 0.5, u = 0.5, s = 0.3 this is
// 0.5 - 0.5 * 0.7071 * 0.3 ≈ 0.39393.
float scooped(float v, float u, float s)
{
    return static_cast<float>(v - v * std::sin(u * 1.5707963) * s);
}

void expectBounds(const anmBounds& b, float x0, float y0, float x1, float y1)
{
    EXPECT_FLOAT_EQ(b.x0, x0);
    EXPECT_FLOAT_EQ(b.y0, y0);
    EXPECT_FLOAT_EQ(b.x1, x1);
    EXPECT_FLOAT_EQ(b.y1, y1);
}

} // namespace

// The default profile is 1 - u clamped to [0, 1]: u = -1 still gives 1 and u = 3 still gives 0.
TEST(Dropoff, LinearProfileIsClampedOneMinusU)
{
    anmDropoff profile;
    const struct
    {
        float u, v;
    } cases[] = {{-1.0f, 1.0f}, {0.0f, 1.0f}, {0.25f, 0.75f}, {0.5f, 0.5f}, {1.0f, 0.0f}, {3.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(profile.value(c.u), c.v) << "u " << c.u;
    EXPECT_EQ(profile.kind(), 1);
    EXPECT_TRUE(profile.isLinear());
}

// A lens built without a profile creates its own, heap owned, and holds its only reference. The
// test takes a second reference, then unrefs the lens; the count dropping back to 1 shows the lens
// released its share. The last anmUnref frees the profile.
TEST(Lens, DefaultProfileBelongsToTheLensAlone)
{
    anmRectLens* lens = new anmRectLens(10.0f, 10.0f);
    anmRef(lens);
    anmDropoff* profile = lens->dropoff;
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->refCount, 1u);
    EXPECT_TRUE(profile->heapOwned);
    anmRef(profile);
    anmUnref(lens); // must give its reference back
    EXPECT_EQ(profile->refCount, 1u);
    anmUnref(profile);
}

// The test's own reference plus one per lens gives 3. When the stack lenses leave the scope each
// releases its reference, leaving 1.
TEST(Lens, GivenProfileIsSharedByReference)
{
    anmDropoff* profile = new ConstantDropoff(0.5f);
    anmRef(profile);
    {
        anmRectLens a(10.0f, 10.0f, profile);
        anmRectLens b(10.0f, 10.0f, profile);
        EXPECT_EQ(a.dropoff, profile);
        EXPECT_EQ(profile->refCount, 3u);
    }
    EXPECT_EQ(profile->refCount, 1u);
    anmUnref(profile);
}

// A fresh lens has zero position, fold, height and scoop, both notify flags on, the constructor's
// focus size and shoulders of 1 on every side.
TEST(Lens, ConstructionDefaults)
{
    anmRectLens lens(29.0f, 19.0f);
    EXPECT_EQ(lens.kind(), 2);
    EXPECT_EQ(lens.position, anmPoint(0.0f, 0.0f));
    EXPECT_EQ(lens.fold, anmPoint(0.0f, 0.0f));
    EXPECT_EQ(lens.height, 0.0f);
    EXPECT_EQ(lens.scoop, 0.0f);
    EXPECT_TRUE(lens.notifyChanges);
    EXPECT_TRUE(lens.notifyObservers);
    EXPECT_EQ(lens.focusWidth, 29.0f);
    EXPECT_EQ(lens.focusHeight, 19.0f);
    EXPECT_EQ(lens.shoulderMinX, 1.0f);
    EXPECT_EQ(lens.shoulderMaxX, 1.0f);
    EXPECT_EQ(lens.shoulderMaxY, 1.0f);
    EXPECT_EQ(lens.shoulderMinY, 1.0f);
}

// The height is d - d/m, and magnification(d) inverts it as d / (d - height). For m = 3: 512 -
// 170.67 = 341.33 = 1024/3, and back 512 / 170.67 = 3. For m = 1 the height is 0.
TEST(Lens, MagnificationIsStoredAsHeight)
{
    anmRectLens lens(29.0f, 29.0f);
    lens.setMagnification(3.0f, d, false);
    EXPECT_EQ(lens.height, d - d / 3.0f);
    EXPECT_NEAR(lens.height, 1024.0 / 3.0, 1e-4);
    EXPECT_NEAR(lens.magnification(d), 3.0f, 1e-5);
    lens.setMagnification(1.0f, d, false);
    EXPECT_EQ(lens.height, 0.0f);
    EXPECT_EQ(lens.magnification(d), 1.0f);
}

// At 64.5 from the centre the point is 50 into a shoulder of 100, so u = 0.5. The linear 0.5 is
// scooped to ≈ 0.394 and scaled by the height. At 114.5, u = 1 and the height is 0. The focus edge
// at 14.5 still gets the full height.
TEST(Lens, HeightAtFollowsThePosition)
{
    anmRectLens* lens = sceneLens();
    EXPECT_EQ(lens->heightAt(anmPoint(214.0f, 214.0f)), lens->height);
    EXPECT_EQ(lens->heightAt(anmPoint(214.0f + 14.5f, 214.0f - 14.5f)), lens->height);
    EXPECT_FLOAT_EQ(lens->heightAt(anmPoint(214.0f + 64.5f, 214.0f)),
                    lens->height * scooped(0.5f, 0.5f, 0.3f));
    EXPECT_EQ(lens->heightAt(anmPoint(214.0f + 114.5f, 214.0f)), 0.0f);
    EXPECT_EQ(lens->heightAt(anmPoint(0.0f, 0.0f)), 0.0f);
    anmUnref(lens);
}

// Each case sets scoop directly and checks profile(u). The scoop changes the value only for u
// strictly between 0 and 1 with a positive scoop. At u <= 0 the value stays 1, and at u >= 1 it
// stays 0.
TEST(Lens, ProfileAppliesScoopInsideTheShoulderOnly)
{
    anmRectLens lens(10.0f, 10.0f);
    const struct
    {
        float scoop, u, expected;
    } cases[] = {
        {0.0f, -2.0f, 1.0f},
        {0.0f, 0.0f, 1.0f},
        {0.0f, 0.5f, 0.5f},
        {0.0f, 1.0f, 0.0f},
        {0.0f, 1.5f, 0.0f},
        {0.3f, -2.0f, 1.0f},
        {0.3f, 0.0f, 1.0f},
        {0.3f, 0.5f, 0.5f - 0.15f * static_cast<float>(std::sin(0.78539816339744831))},
        {0.3f, 0.25f, scooped(0.75f, 0.25f, 0.3f)},
        {0.3f, 0.999f, scooped(1.0f - 0.999f, 0.999f, 0.3f)},
        {0.3f, 1.0f, 0.0f},
        {1.0f, 0.5f, scooped(0.5f, 0.5f, 1.0f)},
        {-0.5f, 0.5f, 0.5f}, // a negative scoop does nothing
    };
    for (const auto& c : cases) {
        lens.scoop = c.scoop;
        // Written without the setter, so no notification is involved.
        EXPECT_FLOAT_EQ(lens.profile(c.u), c.expected) << "scoop " << c.scoop << " u " << c.u;
    }
    lens.scoop = 0.3f;
    // 0.5 - 0.5 * sin(pi/4) * 0.3 = 0.5 - 0.10607 = 0.39393.
    EXPECT_NEAR(lens.profile(0.5f), 0.39393398f, 1e-6);
}

// A dropoff value of 0 or -0.5 gives exactly 0 for scoops 0, 0.3 and -1, so a non-positive value
// is never scooped below zero.
TEST(Lens, ProfileValueAtOrBelowZeroGivesZeroBeforeTheScoop)
{
    for (float v : {0.0f, -0.5f}) {
        anmDropoff* profile = new ConstantDropoff(v);
        anmRectLens lens(10.0f, 10.0f, profile);
        for (float s : {0.0f, 0.3f, -1.0f}) {
            lens.scoop = s;
            EXPECT_EQ(lens.profile(0.5f), 0.0f) << v << " " << s;
        }
    }
}

// Focus 30 x 20 at (100, 200) spans x 85..115 and y 190..210. Adding -x 5, +x 10, +y 20, -y 40
// gives outer x 80..125 and y 150..230. getBounds fills the same rectangle.
TEST(RectLens, RectanglesFollowPositionAndShoulders)
{
    anmRectLens lens(30.0f, 20.0f);
    lens.setShoulders(5.0f, 10.0f, 20.0f, 40.0f); // -x, +x, +y, -y
    lens.setPosition(anmPoint(100.0f, 200.0f));
    expectBounds(lens.focusBounds(), 85.0f, 190.0f, 115.0f, 210.0f);
    expectBounds(lens.bounds(), 80.0f, 150.0f, 125.0f, 230.0f);
    anmBounds b;
    lens.getBounds(b);
    EXPECT_EQ(b, lens.bounds());

    // Widths that would invert the rectangle are normalised away.
    lens.setShoulders(-40.0f, 0.0f, 0.0f, 0.0f);
    // The -x edge would land at 85 + 40 = 125, past the +x edge at 115. The result is stored as
    // 115..125.
    expectBounds(lens.bounds(), 115.0f, 190.0f, 125.0f, 210.0f);
}

// shape takes points relative to the lens, so the far-away position does not matter. Inside the
// focus, edge included, the result is 1. In a shoulder, u is the distance past the focus edge
// divided by that shoulder's width. In a corner the larger of the two u values is used. A u of 2
// marks points past the outer edge.
TEST(RectLens, ShapeOverFocusSidesAndCorners)
{
    anmRectLens lens(29.0f, 29.0f);
    lens.setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
    lens.position = anmPoint(1000.0f, -1000.0f); // shape takes local points
    const float hw = 14.5f;
    const struct
    {
        float x, y, u; // u < 0: focus (1), u >= 1: outside (0)
    } cases[] = {
        {0.0f, 0.0f, -1.0f},
        {hw, 0.0f, -1.0f},
        {-hw, hw, -1.0f},
        {hw, -hw, -1.0f},
        {hw + 50.0f, 0.0f, 0.5f},
        {-hw - 50.0f, 3.0f, 0.5f},
        {0.0f, hw + 25.0f, 0.25f},
        {-5.0f, -hw - 75.0f, 0.75f},
        {hw + 100.0f, 0.0f, 1.0f},
        {0.0f, -hw - 100.0f, 1.0f},
        {hw + 99.99f, 0.0f, 0.9999f},
        {hw + 100.01f, 0.0f, 2.0f},
        {hw + 30.0f, hw + 60.0f, 0.6f},
        {-hw - 60.0f, -hw - 30.0f, 0.6f},
        {hw + 40.0f, -hw - 40.0f, 0.4f},
        {hw + 100.0f, hw + 100.0f, 1.0f},
        {hw + 101.0f, hw + 10.0f, 2.0f},
    };
    for (float scoop : {0.0f, 0.3f}) {
        lens.scoop = scoop;
        for (const auto& c : cases) {
            // profile(u) is 0 for u >= 1, so the u = 2 cases expect 0.
            const float expected = c.u < 0.0f ? 1.0f : lens.profile(c.u);
            EXPECT_NEAR(lens.shape(anmPoint(c.x, c.y)), expected, 2e-6)
                << "(" << c.x << ", " << c.y << ") scoop " << scoop;
        }
    }
    lens.scoop = 0.0f;
    // 0.01 short of the outer edge the shape is still above 0.
    EXPECT_GT(lens.shape(anmPoint(hw + 99.99f, 0.0f)), 0.0f);
    EXPECT_FLOAT_EQ(lens.shape(anmPoint(hw + 50.0f, 0.0f)), 0.5f);
}

// Shoulders are given as -x, +x, +y, -y, and each side divides by its own width. At corner (-12,
// -45) the point is 2 past x = -10 (2/10 = 0.2) and 40 past y = -5 (40/80 = 0.5), so u = 0.5 and
// shape = 0.5.
TEST(RectLens, ShapeUsesTheShoulderOnEachSide)
{
    anmRectLens lens(20.0f, 10.0f);
    lens.setShoulders(10.0f, 20.0f, 40.0f, 80.0f); // -x, +x, +y, -y
    const struct
    {
        float x, y, u;
    } cases[] = {
        {-15.0f, 0.0f, 0.5f},  // -x side: 5 / 10
        {15.0f, 0.0f, 0.25f},  // +x side: 5 / 20
        {0.0f, 15.0f, 0.25f},  // +y side: 10 / 40
        {0.0f, -15.0f, 0.125f}, // -y side: 10 / 80
        {20.0f, 15.0f, 0.5f},   // corner: max(10/20, 10/40)
        {-12.0f, -45.0f, 0.5f}, // corner: max(2/10, 40/80)
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(lens.shape(anmPoint(c.x, c.y)), 1.0f - c.u) << c.x << ", " << c.y;

    // The corner tie and the narrower x shoulder: u = max(30/50, 60/100), taken as dy/sY.
    anmRectLens corner(29.0f, 29.0f);
    corner.setShoulders(100.0f, 50.0f, 100.0f, 100.0f);
    // Both ratios are 0.6, so the shape is 1 - 0.6 = 0.4.
    EXPECT_FLOAT_EQ(corner.shape(anmPoint(14.5f + 30.0f, 14.5f + 60.0f)), 0.4f);
}

// With zero -x and +y shoulders, the focus edge at -10 is still 1, but any point past it on those
// sides is 0. The +x and -y shoulders of 10 still fall off normally: (15, -15) is 5/10 past both
// edges, so the shape is 0.5.
TEST(RectLens, ZeroShoulderEndsTheLensAtTheFocusEdge)
{
    anmRectLens lens(20.0f, 20.0f);
    lens.setShoulders(0.0f, 10.0f, 0.0f, 10.0f);
    EXPECT_EQ(lens.shape(anmPoint(-10.0f, 0.0f)), 1.0f);
    EXPECT_EQ(lens.shape(anmPoint(-10.5f, 0.0f)), 0.0f);
    EXPECT_EQ(lens.shape(anmPoint(0.0f, 10.5f)), 0.0f);
    EXPECT_EQ(lens.shape(anmPoint(-10.5f, 10.5f)), 0.0f);
    EXPECT_FLOAT_EQ(lens.shape(anmPoint(15.0f, -15.0f)), 0.5f);
}

// Property codes as sent: 1 focus size, 2 shoulders, 3 magnification, 4 position, 5 fold, 6 scoop.
// Keeping the focus sends 1, 2, 3 in that order. setFocusBounds sends 1 and 2, setBounds only 2,
// and changed sends the code it is given.
TEST(RectLens, SettersNotifyTheirPropertyAfterStoring)
{
    using Setter = void (*)(RecordingLens&);
    const struct
    {
        const char* name;
        Setter set;
        std::vector<int> properties;
    } cases[] = {
        {"focus width", [](RecordingLens& l) { l.setFocusWidth(40.0f); }, {1}},
        {"focus height", [](RecordingLens& l) { l.setFocusHeight(40.0f); }, {1}},
        {"shoulder x", [](RecordingLens& l) { l.setShoulderX(3.0f, 4.0f); }, {2}},
        {"shoulder y", [](RecordingLens& l) { l.setShoulderY(3.0f, 4.0f); }, {2}},
        {"shoulders", [](RecordingLens& l) { l.setShoulders(3.0f, 4.0f, 5.0f, 6.0f); }, {2}},
        {"magnification", [](RecordingLens& l) { l.setMagnification(4.0f, d, false); }, {3}},
        {"magnification keeping focus", [](RecordingLens& l) { l.setMagnification(4.0f, d, true); },
         {1, 2, 3}},
        {"position", [](RecordingLens& l) { l.setPosition(anmPoint(7.0f, 8.0f)); }, {4}},
        {"fold", [](RecordingLens& l) { l.setFold(anmPoint(7.0f, 8.0f)); }, {5}},
        {"fold xy", [](RecordingLens& l) { l.setFold(7.0f, 8.0f); }, {5}},
        {"scoop", [](RecordingLens& l) { l.setScoop(0.4f); }, {6}},
        {"changed", [](RecordingLens& l) { l.changed(4); }, {4}},
        {"focus bounds", [](RecordingLens& l) { l.setFocusBounds(anmBounds(-5, -5, 5, 5)); }, {1, 2}},
        {"bounds", [](RecordingLens& l) { l.setBounds(anmBounds(0, 0, 100, 100)); }, {2}},
    };
    for (const auto& c : cases) {
        RecordingLens lens;
        // Starts at magnification 2, so the keeping-focus case rescales from 2 to 4. The records
        // are cleared so only the tested setter's events remain.
        lens.setMagnification(2.0f, d, false);
        lens.properties.clear();
        lens.snapshots.clear();
        c.set(lens);
        EXPECT_EQ(lens.properties, c.properties) << c.name;
        // The last notification sees the final state.
        ASSERT_FALSE(lens.snapshots.empty()) << c.name;
        const RecordingLens::State& s = lens.snapshots.back();
        EXPECT_EQ(s.fold, lens.fold) << c.name;
        EXPECT_EQ(s.position, lens.position) << c.name;
        EXPECT_EQ(s.height, lens.height) << c.name;
        EXPECT_EQ(s.scoop, lens.scoop) << c.name;
        EXPECT_EQ(s.focusWidth, lens.focusWidth) << c.name;
        EXPECT_EQ(s.focusHeight, lens.focusHeight) << c.name;
        EXPECT_EQ(s.minX, lens.shoulderMinX) << c.name;
        EXPECT_EQ(s.maxX, lens.shoulderMaxX) << c.name;
        EXPECT_EQ(s.maxY, lens.shoulderMaxY) << c.name;
        EXPECT_EQ(s.minY, lens.shoulderMinY) << c.name;
        EXPECT_TRUE(lens.notifyChanges) << c.name;

        // With notifyChanges false no event is sent, and no setter turns the flag back on.
        RecordingLens quiet;
        quiet.notifyChanges = false;
        quiet.properties.clear();
        c.set(quiet);
        EXPECT_TRUE(quiet.properties.empty()) << c.name;
        EXPECT_FALSE(quiet.notifyChanges) << c.name;
    }
}

// The observer gets a Forwarded event whose outer sender is the lens. Its what argument leads
// through anmForwardedEventOf to the original code, sender and property, here scoop = 6.
TEST(RectLens, NotificationsReachObservers)
{
    struct Observer : anmObject
    {
        int handleEvent(int code, anmObject* sender, std::intptr_t what, std::intptr_t) override
        {
            if (code == anmEvent::Forwarded)
                seen.push_back({sender, *anmForwardedEventOf(what)});
            return 0;
        }
        struct Entry
        {
            anmObject* sender;
            anmForwardedEvent event;
        };
        std::vector<Entry> seen;
    } observer;
    anmRectLens lens(10.0f, 10.0f);
    lens.addObserver(&observer);
    lens.setScoop(0.5f);
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(observer.seen[0].sender, &lens);
    EXPECT_EQ(observer.seen[0].event.code, anmEvent::PropertyChanged);
    EXPECT_EQ(observer.seen[0].event.sender, &lens);
    EXPECT_EQ(observer.seen[0].event.what, 6);
    lens.removeObserver(&observer);
}

// Going from 3 to 6 while keeping the focus halves the focus (29 to 14.5) about the same centre
// and leaves the outer rectangle unchanged. Each shoulder therefore grows by the 7.25 = 29/4 the
// focus gave up on that side.
TEST(RectLens, MagnifyingWhileKeepingTheFocusSizeRescalesTheFocus)
{
    anmRectLens* lens = sceneLens();
    const anmBounds outer = lens->bounds();
    const anmBounds focus = lens->focusBounds();
    lens->setMagnification(6.0f, d, true);
    EXPECT_NEAR(lens->magnification(d), 6.0f, 1e-4);
    const anmBounds halved = lens->focusBounds();
    EXPECT_NEAR(halved.width(), focus.width() * 0.5f, 1e-4);
    EXPECT_NEAR(halved.height(), focus.height() * 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(halved.centreX(), focus.centreX());
    EXPECT_FLOAT_EQ(halved.centreY(), focus.centreY());
    EXPECT_NEAR(lens->bounds().x0, outer.x0, 1e-4);
    EXPECT_NEAR(lens->bounds().y0, outer.y0, 1e-4);
    EXPECT_NEAR(lens->bounds().x1, outer.x1, 1e-4);
    EXPECT_NEAR(lens->bounds().y1, outer.y1, 1e-4);
    EXPECT_NEAR(lens->shoulderMinX, 100.0f + 29.0f / 4, 1e-4);

    // Back down to 3: the focus returns to its size; without keeping it stays.
    lens->setMagnification(3.0f, d, true);
    EXPECT_NEAR(lens->focusWidth, 29.0f, 1e-4);
    lens->setMagnification(1.5f, d, false);
    EXPECT_NEAR(lens->focusWidth, 29.0f, 1e-4);
    anmUnref(lens);
}

// Focus 20 with shoulders 10 around 50 gives outer 30..70. setFocusBounds takes only the new size
// and keeps the outer rectangle. A 10 x 30 focus leaves x shoulders of 20 - 5 = 15 and y shoulders
// of 20 - 15 = 5.
TEST(RectLens, SetFocusBoundsKeepsTheCentreAndClampsTheShoulders)
{
    anmRectLens lens(20.0f, 20.0f);
    lens.setShoulders(10.0f, 10.0f, 10.0f, 10.0f);
    lens.setPosition(anmPoint(50.0f, 50.0f));

    // A centred focus: the shoulders absorb the change, the outer rectangle stays.
    lens.setFocusBounds(anmBounds(45.0f, 35.0f, 55.0f, 65.0f));
    EXPECT_EQ(lens.focusWidth, 10.0f);
    EXPECT_EQ(lens.focusHeight, 30.0f);
    expectBounds(lens.focusBounds(), 45.0f, 35.0f, 55.0f, 65.0f);
    expectBounds(lens.bounds(), 30.0f, 30.0f, 70.0f, 70.0f);
    EXPECT_EQ(lens.shoulderMinX, 15.0f);
    EXPECT_EQ(lens.shoulderMaxY, 5.0f);

    // Only the size of the rectangle is taken: the focus stays centred on the lens.
    lens.setFocusBounds(anmBounds(0.0f, 0.0f, 20.0f, 20.0f));
    // The given rectangle lies at 0..20, but the focus is placed at 40..60 around the lens
    // position.
    expectBounds(lens.focusBounds(), 40.0f, 40.0f, 60.0f, 60.0f);

    // A focus beyond the outer rectangle keeps its size; that shoulder becomes 0.
    anmRectLens wide(20.0f, 20.0f);
    wide.setShoulders(10.0f, 10.0f, 10.0f, 10.0f);
    // The focus half-width of 25 exceeds the outer half-width of 20, so the x shoulders stop at 0
    // rather than going negative. The y shoulders become 20 - 5 = 15.
    wide.setFocusBounds(anmBounds(-25.0f, -5.0f, 25.0f, 5.0f));
    EXPECT_EQ(wide.focusWidth, 50.0f);
    EXPECT_EQ(wide.shoulderMinX, 0.0f);
    EXPECT_EQ(wide.shoulderMaxX, 0.0f);
    EXPECT_EQ(wide.shoulderMaxY, 15.0f);
    EXPECT_EQ(wide.shoulderMinY, 15.0f);
}

// setBounds replaces the asymmetric shoulders with equal ones per axis: x (229 - 29)/2 = 100 each
// side, y (29 - 29)/2 = 0. The result is centred on 214: x 99.5..328.5, y 199.5..228.5.
TEST(RectLens, SetBoundsMakesSymmetricShoulders)
{
    anmRectLens lens(29.0f, 29.0f);
    lens.setPosition(anmPoint(214.0f, 214.0f));
    lens.setShoulders(3.0f, 7.0f, 11.0f, 13.0f);
    // Only the size of the rectangle counts, not where it is.
    lens.setBounds(anmBounds(0.0f, 500.0f, 229.0f, 529.0f));
    EXPECT_EQ(lens.shoulderMinX, 100.0f);
    EXPECT_EQ(lens.shoulderMaxX, 100.0f);
    EXPECT_EQ(lens.shoulderMaxY, 0.0f);
    EXPECT_EQ(lens.shoulderMinY, 0.0f);
    expectBounds(lens.bounds(), 99.5f, 199.5f, 328.5f, 228.5f);
}
