#ifndef ANM_FILTEREDPRESENTATION_H
#define ANM_FILTEREDPRESENTATION_H

#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmRect.h"
#include "anm/render/anmLineFilter.h"
#include "anm/render/anmPixelPyramid.h"
#include "anm/render/anmPresentation.h"

#include <cstdint>
#include <memory>
#include <vector>

class anmLens;
class anmWorkers;

// A renderer that places every pixel of a lens where the lens space puts
// it, to a fraction of a pixel, and filters the shoulders by the area each
// pixel covers in the layer.
//
// Each lens is cut into nested rectangular rings, as many as it takes for
// no band between two displaced rings to be thicker than the band limit on
// screen. Every ring lies at one height of the surface, so it is displaced
// into a rectangle; between two rings the layer line under a scan line is
// found by perspective-correct interpolation. Rows of the top and bottom
// bands and of the focus show one layer row each, columns of the side bands
// one layer column each, at fractional positions. Each pixel averages the
// layer over its footprint (a box at least one layer pixel wide, so that
// magnified parts are interpolated bilinearly), read from the level of a
// pyramid of reduced copies of the layer that matches the compression:
// each line is filtered across once, in fixed point, then sampled along
// (anmLineFilter). Away from a band's middle the footprint is a slanted
// parallelogram, whose projection along the line widens the box; a line
// astride the focus's edge or the lens's rim is drawn as two half lines,
// each from its side. The side bands' columns are read from runs of level
// columns turned into rows.
//
// The pyramid is made when the layer is first drawn and whenever the buffer
// set installs another one; sourceChanged keeps it in step with edits.
class anmFilteredPresentation : public anmPresentation
{
public:
    // The four bands of a lens's shoulder, as the rings divide it.
    enum Side
    {
        Top = 0,
        Bottom = 1,
        Left = 2,
        Right = 3
    };

    // Band limit 1 pixel, one thread; `buffers` as for anmPresentation.
    explicit anmFilteredPresentation(anmSourceBuffers* buffers = nullptr);
    ~anmFilteredPresentation() override;

    void render() override;
    void mapPoint(const anmPoint& seen, anmPoint& out) override;

    // The layer's pixels in `rect` (SourceImage pixels, inclusive) were
    // rewritten: the reduced copies follow.
    void sourceChanged(const anmRect& rect);

    // The thickest band between two rings on screen, in pixels (at least 0.25).
    void setBandLimit(float pixels);
    // The band limit in screen pixels.
    float bandLimit() const { return bandLimit_; }
    // Where a shoulder shows a layer pixel over at least `pixels` target
    // pixels each way, it shows it as a square of its colour, as the view
    // around the lens does from that zoom on; 0 (the default): filtered
    // everywhere. The focus is always filtered.
    void setSharpFrom(float pixels);
    // Target pixels per layer pixel from which shoulders show squares; 0: never.
    float sharpFrom() const { return sharpFrom_; }
    // Threads that share a large lens's pixels (1 to 8; 1 by default).
    void setThreads(int threads);
    // The number of threads a render uses.
    int threads() const { return threads_; }

    // The rings of lens i of the last render (outer ring first, focus last).
    int meshCount() const { return meshCount_; }
    // The number of rings of lens i; 0 for an index out of range.
    int ringCount(int lens) const;
    // Ring `ring` of lens `lens` as displaced, in target pixels; both indices
    // must be in range.
    const anmBounds& shownRing(int lens, int ring) const;
    // The reduced copies of the layer the last render read.
    const anmPixelPyramid& levels() const { return pyramid_; }

private:
    struct Mesh
    {
        std::vector<anmBounds> shown;  // displaced rings, target pixels
        std::vector<anmBounds> source; // the same rings in layer pixels
        std::vector<float> depth;      // 1 / (view distance - ring height)
        std::vector<float> keys[4];    // per side, the ring edge growing inwards
        std::vector<int> below[4];     // per side, the keys up to belowFrom + i
        float belowFrom[4];
    };
    // Where a screen coordinate lies across one side's bands.
    struct Spot
    {
        int k;    // outer ring of its band; -1 outside the lens, last ring in the focus
        float f;  // fraction across the band on screen
        float fs; // the same in the layer (perspective-correct)
    };
    // What a run of pixels along one line reads: the layer line at `across`
    // (footprint `acrossSize`) and along it `at + step * c` for the pixel
    // centre c (footprint |step|).
    struct Line
    {
        float across;
        float acrossMiddle; // the middle of the footprint across
        float acrossSize;
        float at;
        float step;
        float shearAt;
        float shearStep;
    };

    bool readSizes();
    bool buildMesh(anmLens* lens, Mesh& m);
    void addRing(Mesh& m, const anmBounds& outer, const anmBounds& focus, float t);
    Spot locate(const Mesh& m, int side, float c) const;
    // The layer coordinate across `side` at screen coordinate c.
    float across(const Mesh& m, int side, float c) const;
    // The ring (screen and layer) through screen coordinate c of `side`.
    void ringAt(const Mesh& m, int side, float c, anmBounds& shown, anmBounds& source) const;
    // The line a scan line of `side` shows at c, over a footprint from
    // c - half to c + half across; side -1: a row (or column) of the focus.
    Line lineAt(const Mesh& m, int side, float c, float half, bool rows) const;
    // The side a row (or column) at c belongs to; -1: the focus.
    int sideOf(const Mesh& m, bool rows, float c) const;
    // Whether the edge of the focus or the rim crosses the row (column).
    bool astride(const Mesh& m, bool rows, int pixel) const;
    // The line of the first (0) or second (1) half of a row (column).
    Line halfLine(const Mesh& m, bool rows, int pixel, int which) const;
    void drawLens(const Mesh& m);
    // Allocates vectors whose new elements are left unwritten.
    struct Unwritten : std::allocator<std::uint32_t>
    {
        // The same allocator for every element type.
        template <typename U>
        struct rebind
        {
            typedef Unwritten other; // the rebound allocator
        };
        Unwritten() = default;
        void construct(std::uint32_t*) {}
        void construct(std::uint32_t* p, std::uint32_t v) { *p = v; }
    };
    // A level's columns [col0, col1) over its rows [row0, row1], turned
    // into rows: the side bands read down columns of a wide level, a
    // layer line apart each pixel.
    struct Turned
    {
        // Column c's row r at (c - col0) length + r; grown only, and left
        // unwritten, so that only the pages turned into are touched.
        std::vector<std::uint32_t, Unwritten> pixels;
        long long length = 0;
        int level = 0;
        int col0 = 0;
        int col1 = 0; // col0: empty
        int row0 = 0; // the rows turned so far
        int row1 = -1;
        unsigned used = 0; // when last read (Scratch::clock)
    };
    // Per thread: the line filter and each level's turned columns.
    struct Scratch
    {
        anmLineFilter filter;
        std::vector<Turned> turned;
        unsigned clock = 0;
        unsigned serial = 0; // the turnedSerial_ its turned columns are of
        std::vector<std::uint32_t> half; // a second half line, grown only
    };
    static std::uint32_t* half(Scratch& scratch, int n);
    // Pixels [from, to) of a line (out + (i - from) outStep each) from
    // `img`: the level's lines as rows, its line `acrossAt` and its pixel
    // `alongAt` first (the level itself, or turned columns of it).
    void drawLine(const anmPixelPyramid::Image& img, const Line& line, int level, int acrossAt, int alongAt,
                  int from, int to, std::uint32_t* out, long long outStep, Scratch& scratch,
                  bool band = false) const;
    // Whether a band's line shows its layer pixels as squares (setSharpFrom).
    bool sharp(const Line& line, int level) const;
    // The side-band columns in [from, to), within rows [y0, y1).
    void drawColumns(const Mesh& m, int from, int to, int y0, int y1, Scratch& scratch);
    // The turned columns of `level` holding columns [low, high] over rows
    // [r0, r1] of `side`'s band, turned anew when the last ones do not.
    const Turned& turnedColumns(const Mesh& m, int side, int level, int low, int high, int r0, int r1,
                                Scratch& scratch);
    // Calls part(i, scratch of i) for i in [0, parts), the parts after the
    // first on the workers.
    template <typename Part>
    void split(int parts, Part part);
    // The pyramid level a footprint of a x b layer pixels reads.
    int chooseLevel(float a, float b) const;
    anmPoint toWorld(float u, float v) const;

    float bandLimit_;
    float sharpFrom_;
    std::vector<Mesh> meshes_; // the first meshCount_ are the last render's
    int meshCount_;
    anmPixelPyramid pyramid_;
    unsigned pyramidSerial_;
    anmSmoothScaler::Image target_;
    float scaleX_;
    float scaleY_;
    anmPoint origin_; // the source rectangle's corner
    int threads_;
    std::unique_ptr<anmWorkers> workers_; // threads_ - 1 of them, made when first needed
    std::vector<Scratch> scratch_;
    unsigned turnedSerial_; // changes when the layer or its levels do
};

#endif
