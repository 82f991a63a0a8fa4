/*
 * Turns what the user gave into a name GDAL can open, opens datasets and reads one level's
 * rectangle into RGB32 rows. initGdal runs once, through openShared, before any open, so the HTTP
 * and cache settings are in place when GDAL first reads. readRect reads all bands in one call when
 * the level is a dataset of its own, and band by band through bandOf otherwise. It then turns the
 * samples into opaque pixels: grey is copied to all three colours, palette entries are looked up,
 * and alpha is composed over white. QuietGdal wraps the opens and reads, so failures show only as
 * false or null.
 */
#include "TileReading.h"

#include "ObjectStore.h"

#include <QUrl>

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>

#include <mutex>
#include <vector>

namespace TileReading {

namespace {

// An option already set, by the environment or the user, is kept; only unset ones get these
// values.
void setDefault(const char *key, const char *value)
{
    if (!CPLGetConfigOption(key, nullptr))
        CPLSetConfigOption(key, value);
}

// GDAL counts bands from 1. An index past the band count gives null, so a GrayAlpha or Rgba read
// fails on a file with too few bands instead of reading another band.
GDALRasterBandH bandOf(GDALDatasetH dataset, const LevelSource &level, int index)
{
    if (index > GDALGetRasterCount(dataset))
        return nullptr;
    GDALRasterBandH band = GDALGetRasterBand(dataset, index);
    // With an overview index, the band is replaced by that overview, which is null when the
    // overview does not exist.
    if (band && level.overview >= 0)
        band = GDALGetOverview(band, level.overview);
    return band;
}

} // namespace

QuietGdal::QuietGdal()
{
    // Paired with the pop in the destructor; handlers stack per thread, so guards must end in
    // reverse order on the thread that made them.
    CPLPushErrorHandler(CPLQuietErrorHandler);
}

QuietGdal::~QuietGdal()
{
    CPLPopErrorHandler();
}

void initGdal()
{
    static std::once_flag once;
    // call_once makes concurrent first opens wait for one setup, and GDALAllRegister runs a single
    // time.
    std::call_once(once, [] {
        // A dead server fails its tiles in seconds instead of holding a worker.
        setDefault("GDAL_HTTP_TIMEOUT", "4");
        setDefault("GDAL_HTTP_CONNECTTIMEOUT", "2");
        setDefault("GDAL_HTTP_MAX_RETRY", "0");
        setDefault("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
        setDefault("GDAL_HTTP_MULTIPLEX", "YES");
        // Tiles are kept decoded by the tile cache; GDAL's own block cache only
        // needs to carry a tile through its bands.
        setDefault("GDAL_CACHEMAX", "64");
        GDALAllRegister();
    });
}

QByteArray gdalName(const QString &source)
{
    // Object-store names are tested first, because they are not http(s) URLs.
    if (ObjectStore::isObjectName(source))
        return ObjectStore::gdalName(source);
    const bool http = source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!http)
        return source.toUtf8();
    // All three placeholders must be present; a URL missing any of them is read as one file
    // through /vsicurl/.
    if (source.contains(QLatin1String("{z}")) && source.contains(QLatin1String("{x}"))
        && source.contains(QLatin1String("{y}"))) {
        QString url = source;
        url.replace(QLatin1String("{z}"), QLatin1String("${z}"))
            .replace(QLatin1String("{x}"), QLatin1String("${x}"))
            .replace(QLatin1String("{y}"), QLatin1String("${y}"));
        // The URL goes inside XML, so characters such as & in a query string are escaped first.
        url = url.toHtmlEscaped();
        // Web Mercator tiles of 256 pixels, down to zoom 19.
        const QString xml = QStringLiteral(
            "<GDAL_WMS><Service name=\"TMS\"><ServerUrl>%1</ServerUrl></Service>"
            "<DataWindow><UpperLeftX>-20037508.34</UpperLeftX><UpperLeftY>20037508.34</UpperLeftY>"
            "<LowerRightX>20037508.34</LowerRightX><LowerRightY>-20037508.34</LowerRightY>"
            "<TileLevel>19</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY>"
            "<YOrigin>top</YOrigin></DataWindow><Projection>EPSG:3857</Projection>"
            "<BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY><BandsCount>3</BandsCount>"
            "<MaxConnections>2</MaxConnections><Timeout>4</Timeout></GDAL_WMS>")
                                .arg(url);
        return xml.toUtf8();
    }
    return "/vsicurl/" + source.toUtf8();
}

GDALDatasetH openShared(const QByteArray &name)
{
    initGdal();
    QuietGdal quiet;
    return GDALOpenEx(name.constData(), GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR,
                      nullptr, nullptr, nullptr);
}

void forgetServedBytes(const QByteArray &name)
{
    static const char *const served[] = {"/vsicurl/", "/vsis3/", "/vsigs/", "/vsiaz/", "/vsiadls/", "/vsioss/",
                                         "/vsiswift/", "/vsiwebhdfs/"};
    for (const char *prefix : served)
        if (name.startsWith(prefix)) {
            // Only names under a served prefix have a curl cache to clear; any other name returns
            // without doing anything.
            VSICurlPartialClearCache(name.constData());
            return;
        }
}

void close(GDALDatasetH dataset)
{
    if (dataset)
        GDALClose(dataset);
}

bool readRect(GDALDatasetH dataset, const LevelSource &level, const QRect &rect, quint32 *pixels,
              int stride)
{
    // right() and bottom() are inclusive, so a rectangle touching the last column is accepted and
    // one past it is refused before any read.
    if (!dataset || rect.isEmpty() || rect.left() < 0 || rect.top() < 0
        || rect.right() >= level.width || rect.bottom() >= level.height)
        return false;
    QuietGdal quiet;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(pixels);
    // The stride is counted in pixels and GDAL wants bytes, so a line is stride * 4 bytes.
    const GSpacing line = GSpacing(stride) * 4;
    // Each band writes one byte per pixel at `offset` with a pixel spacing of 4, so separate bands
    // interleave into the same 32-bit words.
    auto read = [&](int bandIndex, int offset) {
        GDALRasterBandH band = bandOf(dataset, level, bandIndex);
        if (!band || GDALGetRasterBandXSize(band) != level.width
            || GDALGetRasterBandYSize(band) != level.height)
            return false;
        return GDALRasterIOEx(band, GF_Read, rect.x(), rect.y(), rect.width(), rect.height(),
                              bytes + offset, rect.width(), rect.height(), GDT_Byte, 4, line, nullptr)
            == CE_None;
    };
    // RGB32 is B, G, R, A in memory: all bands in one call where the level
    // is a dataset of its own (decoding each block once), else band by band.
    bool ok = true;
    GDALDatasetH levelSet = dataset;
    // An overview band's dataset is used only when its size and band count match the level's;
    // otherwise levelSet is null and the reads go band by band.
    if (level.overview >= 0) {
        GDALRasterBandH band = bandOf(dataset, level, 1);
        levelSet = band ? GDALGetBandDataset(band) : nullptr;
        if (levelSet && (GDALGetRasterXSize(levelSet) != level.width || GDALGetRasterYSize(levelSet) != level.height
                         || GDALGetRasterCount(levelSet) != GDALGetRasterCount(dataset)))
            levelSet = nullptr;
    }
    auto readBands = [&](int count, int *bands) {
        return GDALDatasetRasterIOEx(levelSet, GF_Read, rect.x(), rect.y(), rect.width(), rect.height(), bytes,
                                     rect.width(), rect.height(), GDT_Byte, count, bands, 4, line, 1, nullptr)
            == CE_None;
    };
    // Bands in memory order: the byte at offset i comes from bands[i].
    int rgb[4] = {3, 2, 1, 4};
    if (levelSet && level.kind == PixelKind::Rgb) {
        // Packed as the file keeps it (a plain copy out of GDAL), then spread.
        thread_local std::vector<unsigned char> packed;
        // Sizes are multiplied as size_t so that large rectangles cannot overflow int.
        packed.resize(size_t(rect.width()) * size_t(rect.height()) * 3);
        int order[3] = {1, 2, 3};
        if (GDALDatasetRasterIOEx(levelSet, GF_Read, rect.x(), rect.y(), rect.width(), rect.height(), packed.data(),
                                  rect.width(), rect.height(), GDT_Byte, 3, order, 3, GSpacing(rect.width()) * 3, 1,
                                  nullptr)
            != CE_None)
            return false;
        for (int y = 0; y < rect.height(); ++y) {
            const unsigned char *from = packed.data() + size_t(y) * size_t(rect.width()) * 3;
            quint32 *row = pixels + qint64(y) * stride;
            for (int x = 0; x < rect.width(); ++x, from += 3)
                row[x] = 0xFF000000u | (quint32(from[0]) << 16) | (quint32(from[1]) << 8) | from[2];
        }
        return true;
    } else if (levelSet && level.kind == PixelKind::Rgba) {
        ok = readBands(4, rgb);
    } else {
        switch (level.kind) {
        case PixelKind::Gray:
        case PixelKind::Palette:
            // Only byte 0 is written; the other bytes keep what was in `pixels`, which is why the
            // conversion below masks with 0xFF.
            ok = read(1, 0);
            break;
        case PixelKind::GrayAlpha:
            ok = read(1, 0) && read(2, 3);
            break;
        case PixelKind::Rgb:
            ok = read(1, 2) && read(2, 1) && read(3, 0);
            break;
        case PixelKind::Rgba:
            ok = read(1, 2) && read(2, 1) && read(3, 0) && read(4, 3);
            break;
        }
    }
    if (!ok)
        return false;
    const QVector<QRgb> *palette = level.palette.get();
    // Band-by-band RGB leaves byte 3 unwritten, so alpha is forced opaque here.
    if (level.kind == PixelKind::Rgb) {
        for (int y = 0; y < rect.height(); ++y) {
            quint32 *row = pixels + qint64(y) * stride;
            for (int x = 0; x < rect.width(); ++x)
                row[x] |= 0xFF000000u;
        }
        return true;
    }
    for (int y = 0; y < rect.height(); ++y) {
        quint32 *row = pixels + qint64(y) * stride;
        for (int x = 0; x < rect.width(); ++x) {
            quint32 p = row[x];
            switch (level.kind) {
            case PixelKind::Gray: {
                const quint32 g = p & 0xFF;
                p = 0xFF000000u | (g << 16) | (g << 8) | g;
                break;
            }
            case PixelKind::Palette: {
                const quint32 i = p & 0xFF;
                // A missing palette or an index past its end gives opaque black.
                const QRgb c = palette && int(i) < palette->size() ? (*palette)[int(i)] : 0xFF000000u;
                const quint32 a = qAlpha(c);
                // Composes over white with rounding: v * a / 255 + 255 * (255 - a) / 255. For v =
                // 0 and a = 128 this is (0 + 32385 + 127) / 255 = 127.
                auto over = [a](quint32 v) { return (v * a + 255 * (255 - a) + 127) / 255; };
                p = 0xFF000000u | (over(qRed(c)) << 16) | (over(qGreen(c)) << 8) | over(qBlue(c));
                break;
            }
            case PixelKind::GrayAlpha: {
                const quint32 a = p >> 24;
                // Band 2 was read into byte 3, so alpha sits in the top byte and grey in byte 0.
                const quint32 g = ((p & 0xFF) * a + 255 * (255 - a) + 127) / 255;
                p = 0xFF000000u | (g << 16) | (g << 8) | g;
                break;
            }
            case PixelKind::Rgba: {
                const quint32 a = p >> 24;
                auto over = [a](quint32 v) { return (v * a + 255 * (255 - a) + 127) / 255; };
                p = 0xFF000000u | (over((p >> 16) & 0xFF) << 16) | (over((p >> 8) & 0xFF) << 8)
                    | over(p & 0xFF);
                break;
            }
            case PixelKind::Rgb:
                p |= 0xFF000000u;
                break;
            }
            row[x] = p;
        }
    }
    return true;
}

} // namespace TileReading
