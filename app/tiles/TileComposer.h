#ifndef TILECOMPOSER_H
#define TILECOMPOSER_H

#include "TileCache.h"
#include "TileReading.h"
#include "TiledLayer.h"

#include <functional>
#include <vector>

class QThreadPool;
class TileOverlay;

// Draws a target image from the cached tiles of one layer: the coarsest
// level at least as fine as the footprint, bilinear within it (so a level sampled at its own
// pixel centres gives its area averages back) or its nearest pixel where
// the mapping asks, reading across tile edges through the neighbours;
// coarser levels stand in, pixel by pixel, where a tile is not in memory.
// Never reads a file.
class TileComposer
{
public:
    struct Source
    {
        quint64 layer = 0;
        QSize size;
        const std::vector<LevelSource> *levels = nullptr;
        const TileOverlay *overlay = nullptr;        // changed level-0 tiles, or null
        std::function<bool(const TileKey &)> failed; // tiles known not to read
        QThreadPool *helpers = nullptr;              // takes a share of large composes, or null
    };
    struct Result
    {
        int wantedLevel = 0;
        int drawnLevel = 0;   // the level most pixels were meant to come from
        bool complete = true; // every drawn pixel came from the wanted level
        // Tiles to read, most urgent first.
        std::vector<TileKey> wanted;
    };

    static int levelFor(double footprint, int levelCount);
    static Result compose(const Source &source, const PixelMapping &mapping, QImage &target,
                          const QRect &targetRect);
    // The neutral pattern drawn where no level has pixels.
    static quint32 pattern(int x, int y)
    {
        return ((x >> 3) ^ (y >> 3)) & 1 ? 0xFFD4D4D4u : 0xFFC0C0C0u;
    }
};

#endif
