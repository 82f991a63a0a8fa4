// Allocation behaviour of the renderers, seen through this program's own
// global allocation functions: the smooth scaling and the filtered frames
// allocate nothing once warmed up, and a frame whose mesh cannot be
// allocated skips the lens.

#include "tests/render/render_scene.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

bool counting = false;
bool failing = false; // nothrow allocations fail while set
long allocations = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++allocations;
    return std::malloc(size ? size : 1);
}

} // namespace

void* operator new(std::size_t size)
{
    void* p = allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return failing ? nullptr : allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return failing ? nullptr : allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

TEST(RenderAllocation, SmoothScalingAllocatesNothingOnceWarm)
{
    QImage source = renderscene::checkerboard(300, 300, 4);
    QImage base(256, 256, QImage::Format_RGB32);
    QImage target(256, 256, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target);
    anmSourceBuffers& b = *scene.buffers;
    const int S = anmSourceBuffers::SourceImage;
    const int T = anmSourceBuffers::TargetImage;
    struct Copy {
        int sx, sy, sw, sh, dx, dy, dw, dh;
    };
    const Copy copies[] = {
        {0, 0, 200, 1, 0, 0, 90, 1},     // row, shrinking
        {3, 9, 20, 1, 5, 5, 200, 1},     // row, growing
        {7, 0, 1, 250, 10, 0, 1, 60},    // column, shrinking
        {0, 0, 1, 30, 20, 0, 1, 250},    // column, growing
        {10, 10, 29, 29, 30, 30, 87, 87}, // focus-like block
        {0, 0, 300, 300, 0, 0, 256, 256}, // whole image, shrinking
        {0, 0, 120, 6, -20, 40, 300, 1},  // rows merged, clipped
    };
    for (const Copy& c : copies)
        b.stretchRect(S, T, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.dw, c.dh);
    allocations = 0;
    counting = true;
    for (int round = 0; round < 3; ++round)
        for (const Copy& c : copies)
            b.stretchRect(S, T, c.sx, c.sy, c.sw, c.sh, c.dx, c.dy, c.dw, c.dh);
    counting = false;
    EXPECT_EQ(allocations, 0);
}

// The filtered renderer keeps its meshes, reduced copies and scratch lines:
// once a lens has been drawn, drawing it again (on one thread) allocates
// nothing.
TEST(RenderAllocation, FilteredFramesAllocateNothingOnceWarm)
{
    QImage source = renderscene::lineGrid(700, 700, 16);
    QImage base = source.scaled(512, 512);
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::FilteredScene scene(&source, &base, &target);
    const anmPoint places[] = {anmPoint(214.0f, 214.0f), anmPoint(215.5f, 213.25f)};
    for (const anmPoint& at : places) {
        scene.lens->setPosition(at);
        scene.buffers->update(false);
    }
    allocations = 0;
    counting = true;
    for (int round = 0; round < 3; ++round)
        for (const anmPoint& at : places) {
            scene.lens->setPosition(at);
            scene.buffers->update(false);
        }
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(scene.presentation->meshCount(), 1);
}

TEST(RenderAllocation, ALensWhoseMeshCannotBeAllocatedIsSkipped)
{
    QImage source = renderscene::checkerboard(512, 512, 8);
    QImage base(512, 512, QImage::Format_RGB32);
    base.fill(qRgb(0, 0, 200));
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::Scene scene(&source, &base, &target);
    scene.buffers->update(true);
    const QImage drawn = target.copy();
    ASSERT_NE(drawn, base);

    failing = true;
    scene.buffers->update(true);
    failing = false;
    EXPECT_EQ(scene.presentation->ringCount(), 0);
    EXPECT_EQ(target, base); // the frame went on without the lens
    anmPoint back;
    scene.presentation->mapPoint(anmPoint(150.0f, 150.0f), back); // no mesh: only the focus test
    EXPECT_EQ(back, anmPoint(150.0f, 150.0f));

    scene.buffers->update(false);
    EXPECT_EQ(scene.presentation->ringCount(), 6);
    EXPECT_EQ(target, drawn);
}
