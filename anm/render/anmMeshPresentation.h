#ifndef ANM_MESHPRESENTATION_H
#define ANM_MESHPRESENTATION_H

#include "anm/geometry/anmBounds.h"
#include "anm/geometry/anmPoint.h"
#include "anm/geometry/anmRect.h"
#include "anm/render/anmLineStepper.h"
#include "anm/render/anmPresentation.h"
#include "anm/render/anmSourceBuffers.h"

class anmLens;

// The renderer of the lens library. Each lens is approximated by nested
// rectangular rings between its outer rectangle and its focus; only the
// rings are displaced. The band between two displaced rings is cut along the
// corner diagonals into four trapezoids, each filled scan line by scan line
// with one scaled copy of the source segment it shows (perspective-correct
// between the rings); the focus is one scaled block copy.
//
// The mesh kept between renders is the last lens's; mapPoint reads it.
class anmMeshPresentation : public anmPresentation
{
public:
    // The four trapezoids of a band, the `side` of drawBand and locateInBand.
    enum Side
    {
        Top = 0,
        Bottom = 1,
        Left = 2,
        Right = 3
    };

    // Perspective, clipping and shoulders from SourceImage on, exact edges off,
    // no intermediate rings; `buffers` as for anmPresentation.
    explicit anmMeshPresentation(anmSourceBuffers* buffers = nullptr);
    ~anmMeshPresentation() override;

    void render() override;
    void mapPoint(const anmPoint& seen, anmPoint& out) override;

    // Partial source pixels at both ends of a scan line are drawn as solid runs.
    void setExactEdges(bool on) { exactEdges_ = on; }
    // Whether partial edge pixels are drawn as solid runs; off at first.
    bool exactEdges() const { return exactEdges_; }
    // Perspective-correct interpolation across bands and in mapPoint.
    void setPerspective(bool on) { perspective_ = on; }
    // Whether interpolation is perspective-correct; on at first.
    bool perspective() const { return perspective_; }
    // Shoulders read SourceImage; otherwise BaseImage (the focus always reads SourceImage).
    void setShoulderFromSource(bool on) { shoulderFromSource_ = on; }
    // Whether the shoulders read SourceImage; on at first.
    bool shoulderFromSource() const { return shoulderFromSource_; }
    // Spans are clipped to the buffers, background written where they read outside.
    void setClipping(bool on) { clipping_ = on; }
    // Whether spans are clipped; on at first.
    bool clipping() const { return clipping_; }
    // Rings between the outer ring and the focus; negative values are ignored.
    void setRingSteps(int steps);
    // The number of rings between the outer ring and the focus; 0 at first.
    int ringSteps() const { return ringSteps_; }

    // Builds the rings of one lens. False when the mesh arrays cannot be
    // allocated: the mesh is then empty and the lens is not drawn.
    bool buildMesh(anmLens* lens);

    // Fills one trapezoid of a band (walkers by value, see render).
    void drawBand(anmLineStepper a, anmLineStepper b, const anmIntPoint& p0, const anmIntPoint& p1,
                  const anmIntPoint& p2, const anmIntPoint& p3, float h0, float h1, int side);
    // Scales the sw source pixels from (sx, sy) of buffer src onto the dw
    // pixels from (dx, dy) of buffer dst, one row high; with clipping on,
    // clipped to the buffers, background where it reads outside.
    void copyRowSpan(int src, int dst, int sx, int sy, int sw, int dx, int dy, int dw);
    // The same for a column: sh source pixels onto dh, one column wide.
    void copyColumnSpan(int src, int dst, int sx, int sy, int sh, int dx, int dy, int dh);
    // Scales the sw x sh block at (sx, sy) of src onto the dw x dh block at
    // (dx, dy) of dst.
    void stretchBlock(int src, int dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
    // count pixels in the colour of source pixel (sx, sy) (background when outside).
    void fillRowRun(int src, int dst, int sx, int sy, int dx, int dy, int count);
    // The same down a column.
    void fillColumnRun(int src, int dst, int sx, int sy, int dx, int dy, int count);

    // Cut the part of [pos, pos + len) below (clipLow) or at and above
    // (clipHigh) limit, shortening the paired span in proportion.
    static bool clipLow(int& pos, int& len, int limit, int& otherPos, int& otherLen);
    // The part at and above `limit`; see clipLow.
    static bool clipHigh(int& pos, int& len, int limit, int& otherPos, int& otherLen);
    // Strictly inside a negatively oriented quadrilateral; with `inclusive`
    // its edges count as inside too.
    static bool pointInQuad(const anmPoint& p, const anmPoint& a, const anmPoint& b, const anmPoint& c,
                            const anmPoint& d, bool inclusive = false);
    // Where p lies in a band between displaced rings: t from the inner (0)
    // to the outer ring (1) in source terms, s along the band on the screen.
    void locateInBand(const anmPoint& p, const anmBounds& inner, const anmBounds& outer, float hI, float hO,
                      int side, float& t, float& s) const;

    // The number of rings of the last mesh (ringSteps + 2, or 0 when none).
    int ringCount() const { return ringCount_; }
    // The rings undisplaced, outer first, focus last, in the pixels the
    // shoulders read (SourceImage pixels from the source rectangle's corner
    // with shoulderFromSource, else target pixels); ringCount of them, owned
    // by the presentation.
    const anmBounds* sourceRings() const { return sourceRings_; }
    // The same rings displaced, in target pixels.
    const anmBounds* displacedRings() const { return displacedRings_; }
    // The surface height of each ring (base-plane units).
    const float* ringHeights() const { return ringHeights_; }
    // The focus in SourceImage pixels, as the last mesh read it.
    const anmRect& focusSourceRect() const { return focusSourceRect_; }

private:
    void freeMesh();
    // The band of the current mesh that contains p, or -1; ring receives
    // the index of its outer ring.
    int findBand(const anmPoint& p, bool inclusive, int& ring) const;
    void readSizes();
    // Buffer limits of a span that reads src.
    int limitW(int src) const;
    int limitH(int src) const;
    float viewDistance() const;
    bool reserveBand(int n);
    // The scaled copy of one column span: gathered while a band is drawn,
    // made at once otherwise.
    void emitColumn(int src, int dst, int sx, int sy, int sh, int dx, int dy, int dh);

    std::int32_t ringCount_;
    anmBounds* sourceRings_;
    anmBounds* displacedRings_;
    float* ringHeights_;
    float scaleX_;
    float scaleY_;
    anmIntPoint sourceSize_;
    anmIntPoint targetSize_;
    anmRect sourceRect_;
    anmRect targetRect_;
    anmRect focusSourceRect_;
    bool exactEdges_;
    bool perspective_;
    bool shoulderFromSource_;
    bool clipping_;
    std::int32_t ringSteps_;

    // Scan-line scratch of drawBand, kept between bands.
    double* bandLeft_;
    double* bandRight_;
    anmIntPoint* bandA_;
    anmIntPoint* bandB_;
    anmColumnSpan* bandColumns_;
    int bandCapacity_;
    int columnCount_;
    bool gatherColumns_;
};

#endif
