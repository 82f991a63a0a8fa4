#ifndef LAYERSAVING_H
#define LAYERSAVING_H

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>

// Writes layer images to files. The format follows the name's extension, in
// any case: .tif/.tiff (Deflate TIFF through libtiff, in tiles once a side
// reaches TileThreshold, in strips below), .png, .jpg/.jpeg (quality 92) and
// .bmp. The picture goes to a new file beside the target, is synced and
// renamed over it, and the folder is synced after the rename: a failure, a
// crash or a power cut leaves either the old file or the new one whole.
class LayerSaver
{
public:
    enum Format
    {
        Unknown,
        Tiff,
        Png,
        Jpeg,
        Bmp
    };

    enum
    {
        TileThreshold = 2048,
        TileSize = 256,
        JpegQuality = 92
    };

    static Format formatOf(const QString &path);

    // Progress of a save, readable from another thread while it runs.
    struct Progress
    {
        std::atomic<int> done{0};
        std::atomic<int> total{0};
        // Called on the saving thread after `done` moved, when set.
        std::function<void()> changed;
    };

    // Writes `image` to `path`. On failure returns false, *error names the
    // reason, no temporary file is left and the old file is as it was.
    static bool save(const QImage &image, const QString &path, QString *error, Progress *progress = nullptr);

    // Whether `path` lies in the sample layer folder shipped with the
    // program, which "Save layers" never overwrites.
    static bool isSampleFile(const QString &path);
};

#endif
