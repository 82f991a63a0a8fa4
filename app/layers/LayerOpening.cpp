#include "LayerOpening.h"

#include "GdalTiledLayer.h"
#include "ImageLoading.h"
#include "TiledLayer.h"

#include <QFile>
#include <QImageReader>

#include <tiffio.h>

namespace {

qint64 &limit()
{
    static qint64 bytes = maxLayerImageBytes;
    return bytes;
}

TiledLayerOpener &opener()
{
    static TiledLayerOpener open;
    return open;
}

bool pastLimit(qint64 width, qint64 height)
{
    return width * height * 4 > inMemoryLayerLimit();
}

// The GeoTIFF tags: pixel scale, tie points, transformation matrix.
const ttag_t geoTags[] = {33550, 33922, 34264};

// What only the tiled route does justice to in a TIFF: BigTIFF, a
// georeference, reduced-resolution copies (overviews) or a size past the limit.
bool tiffWantsTiles(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    file.close();
    if (head == QByteArray("II+\0", 4) || head == QByteArray("MM\0+", 4))
        return true;
    if (head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return false;
    // Header checks only: no complaints about tags this program ignores.
    const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(QFile::encodeName(name).constData(), "r");
    bool wants = false;
    if (tif) {
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        wants = pastLimit(width, height);
        for (ttag_t tag : geoTags) {
            // Tags libtiff does not know come as counted arrays.
            uint32_t count = 0;
            void *data = nullptr;
            wants = wants || (TIFFGetField(tif, tag, &count, &data) && count > 0);
        }
        if (!wants && TIFFReadDirectory(tif)) {
            uint32_t kind = 0;
            wants = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) && (kind & FILETYPE_REDUCEDIMAGE);
        }
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(errors);
    TIFFSetWarningHandler(warnings);
    return wants;
}

} // namespace

bool isLayerUrl(const QString &name)
{
    static const char *const schemes[] = {"http://", "https://", "ftp://", "/vsi"};
    for (const char *scheme : schemes)
        if (name.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

LayerRoute layerRoute(const QString &name)
{
    if (isLayerUrl(name))
        return LayerRoute::Tiled;
    if (tiffWantsTiles(name))
        return LayerRoute::Tiled;
    QImageReader reader(name);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    return size.isValid() && pastLimit(size.width(), size.height()) ? LayerRoute::Tiled : LayerRoute::InMemory;
}

qint64 inMemoryLayerLimit()
{
    return limit();
}

void setInMemoryLayerLimit(qint64 bytes)
{
    limit() = bytes;
}

std::unique_ptr<TiledLayer> openTiledLayer(const QString &nameOrUrl, QString *error)
{
    if (opener())
        return opener()(nameOrUrl, error);
    return GdalTiledLayer::open(nameOrUrl, error);
}

void setTiledLayerOpener(TiledLayerOpener open)
{
    opener() = std::move(open);
}
