#ifndef TILEDSAVING_H
#define TILEDSAVING_H

#include <QString>

#include <atomic>
#include <functional>
#include <cstddef>

class TiledLayer;
class TileOverlay;

// Saves a tiled layer as a new tiled GeoTIFF in the original's layout: its
// tiles' size (BlockSize where it is not tiled), its compression (Deflate
// where GDAL cannot write that one) and its overviews, which take the edits
// as the layer shows them and keep the original's pixels elsewhere; a
// cloud-optimised original stays one. The file keeps the geotransform and
// coordinate system, and is streamed a row of blocks at a time from the
// original, read through a GDAL handle of its own, and the changed tiles
// over it: the layer is never held whole. Its tiles are decoded and the new
// file's encoded on every core, by GDAL's threads. Unchanged pixels of RGB, RGBA and
// grey originals are copied sample for sample; palette and
// grey-with-alpha layers are written as RGB, as they are shown. The write
// goes to a new file beside the target, synced and renamed over it, so a
// failure or a cancel leaves the old file as it was.
class TiledSaver
{
public:
    enum
    {
        BlockSize = 256
    };

    // Progress of a save, readable from another thread while it runs; set
    // `cancel` to stop it.
    struct Progress
    {
        std::atomic<long long> done{0};
        std::atomic<long long> total{0};
        std::atomic<bool> cancel{false};
        // The most bytes of pixels the saver held at once (its own buffers,
        // not GDAL's block cache, which a row of blocks bounds).
        std::atomic<std::size_t> peakBytes{0};
        // The most GDAL's block cache held at the end of a row of blocks,
        // before the row is written out and forgotten.
        std::atomic<long long> peakCacheBytes{0};
        // Called on the saving thread after `done` moved, when set.
        std::function<void()> changed;
    };

    // Whether `path` names a file this saver writes (.tif, .tiff).
    static bool canWrite(const QString &path);

    // Writes `layer` (its original through GDAL, its changes over it) to
    // `path`. On failure returns false with *error naming the reason; after
    // a cancel returns false with *error empty. Either way the old file is as
    // it was and no temporary file is left. The layer's changes must not be
    // written meanwhile (the window takes no input while it saves).
    static bool save(const TiledLayer &layer, const QString &path, QString *error, Progress *progress = nullptr);
    // The same from a file GDAL opens and the changes over it (null: none).
    static bool save(const QString &original, const TileOverlay *changes, const QString &path, QString *error,
                     Progress *progress = nullptr);
};

#endif
