#ifndef TILEREADING_H
#define TILEREADING_H

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QVector>
#include <QtGui/qrgb.h>

#include <memory>

typedef void *GDALDatasetH;

// How a level's samples become RGB32 pixels.
enum class PixelKind { Gray, GrayAlpha, Palette, Rgb, Rgba };

// Where one level of a layer is read: a GDAL dataset (the file itself or a
// level file built for it) and, within it, the band or the overview.
struct LevelSource
{
    QByteArray openName;  // for GDALOpen
    int overview = -1;    // -1: the full-resolution bands
    int width = 0;
    int height = 0;
    PixelKind kind = PixelKind::Rgb;
    std::shared_ptr<const QVector<QRgb>> palette;
    bool available = true; // false while a level file is still to be built
};

namespace TileReading {

// GDAL registered and set up for tiles: short HTTP timeouts, a small block
// cache, no directory listings on open. Idempotent, thread-safe.
void initGdal();

// The name GDAL opens for what the user gave: a path as is, an http(s)
// URL as /vsicurl/, s3://bucket/key as /vsis3/bucket/key, an XYZ template (.../{z}/{x}/{y}.png) as a tile
// service description.
QByteArray gdalName(const QString &source);

// Reads `rect` (pixels of the level) into RGB32 rows at `pixels`
// (`stride` pixels apart). Alpha is composed over white. Returns false
// on any read error; GDAL's messages stay quiet on this thread.
bool readRect(GDALDatasetH dataset, const LevelSource &level, const QRect &rect, quint32 *pixels,
              int stride);

// Keeps GDAL's messages off stderr on this thread while it lives; callers
// report failures themselves.
struct QuietGdal
{
    QuietGdal();
    ~QuietGdal();
    QuietGdal(const QuietGdal &) = delete;
    QuietGdal &operator=(const QuietGdal &) = delete;
};

// Drops the bytes GDAL keeps of a served file (a /vsicurl/, /vsis3/, ...
// name): a server that sent wrong or cut bytes is asked again, not
// remembered. Nothing for other names.
void forgetServedBytes(const QByteArray &name);

// Opens read-only, quietly; null on failure.
GDALDatasetH openShared(const QByteArray &name);
void close(GDALDatasetH dataset);

} // namespace TileReading

#endif
