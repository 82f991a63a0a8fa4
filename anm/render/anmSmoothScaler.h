#ifndef ANM_SMOOTHSCALER_H
#define ANM_SMOOTHSCALER_H

#include <cstdint>
#include <vector>

struct anmColumnSpan;

// Smooth scaling of blocks of 32-bit pixels, the way QImage's smooth
// scaling does it: per axis, bilinear interpolation between pixel centres
// where the block grows (or keeps its size) and area averaging where it
// shrinks. All four channels are filtered alike.
//
// Reads beyond the source image repeat its edge pixels; writes are clipped
// to the destination image. Source and destination may be the same image.
// The scratch space grows to the largest call and is kept, so repeated calls
// allocate nothing.
class anmSmoothScaler
{
public:
    // A view of 32-bit 0xAARRGGBB pixels, not owned.
    struct Image
    {
        std::uint32_t* pixels; // the first line
        int stride; // pixels per line
        int width; // pixels
        int height; // lines
    };

    anmSmoothScaler();
    ~anmSmoothScaler();

    // Scales the sw x sh block at (sx, sy) of src onto the dw x dh block at
    // (dx, dy) of dst. False only when scratch space could not be obtained
    // (then nothing is written).
    bool scale(const Image& src, int sx, int sy, int sw, int sh, const Image& dst, int dx, int dy, int dw, int dh);

    // Each span's one-pixel-wide column scaled as scale would, for source
    // and destination that do not overlap; processed in blocks of rows
    // across all the columns so that neighbouring columns share the source
    // lines they read.
    void scaleColumns(const Image& src, const anmColumnSpan* spans, int count, const Image& dst);

private:
    anmSmoothScaler(const anmSmoothScaler&) = delete;
    anmSmoothScaler& operator=(const anmSmoothScaler&) = delete;

    // Filter taps of one axis for the visible destination range. Growing
    // axes have two taps per pixel, unchanged ones one.
    struct Axis
    {
        int* first = nullptr;            // per destination pixel: its first tap (shrinking axes)
        int* count = nullptr;            // per destination pixel: its number of taps (shrinking axes)
        int* source = nullptr;           // per tap: source pixel, clamped into the image
        std::uint32_t* weight = nullptr; // per tap
        int capacityPixels = 0;
        int capacityCount = 0;
        int capacityTaps = 0;
        int capacityWeights = 0;
        bool shrinking = false;          // area averaging (16-bit weights), else interpolation (8-bit)
        bool identity = false;           // one tap of full weight per pixel
        int low = 0;                     // smallest and largest source pixel read
        int high = 0;
        // What the taps were built for: the rows of a block, and the bands
        // of rows a view is drawn in, share one axis.
        int key[6] = {0, 0, 0, 0, 0, 0};
        bool built = false;
    };

    // The horizontal pass of a line as a table, built once for all the rows
    // that share it: per destination pixel the first of `taps` consecutive
    // source pixels and their 8-bit weights (the same arithmetic as the
    // pass that computes them pixel by pixel, so the results are equal).
    struct LineTable
    {
        int key[6] = {0, 0, 0, 0, 0, 0};
        bool built = false;
        int taps = 0;
        int pairs = 0;                     // (taps + 1) / 2
        std::vector<int> at;               // per pixel: first source pixel, -1 where read one by one
        std::vector<int> source;           // per tap
        std::vector<std::uint16_t> weight; // per tap
        std::vector<std::uint16_t> lanes;  // per pixel and pair: two weights, four lanes each
    };

    // Scales a line of `limit` pixels (the sLen from s0 shown on dLen) into
    // destination pixels [from, to), out pointing at pixel `from`.
    void scaleRow(const std::uint32_t* in, int s0, int sLen, int limit, std::uint32_t* out, int dLen, int from,
                  int to);
    bool buildLine(int s0, int sLen, int limit, int dLen, int from, int to);

    bool buildAxis(Axis& axis, int s0, int sLen, int limit, int dLen, int from, int to);
    bool reserve(Axis& axis, int pixels, long long taps);

    Axis x_;
    Axis y_;
    LineTable line_;
    std::uint32_t* row_;           // one vertically filtered line
    int rowCapacity_;
    std::uint64_t* accumulator_;   // per column sums of a shrinking vertical pass
    int accumulatorCapacity_;
    std::uint32_t* stage_;         // copy of an overlapping source block
    int stageCapacity_;
};

#endif
