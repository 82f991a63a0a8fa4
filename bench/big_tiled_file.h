#ifndef BIG_TILED_FILE_H
#define BIG_TILED_FILE_H

// A tiled BigTIFF of side x side RGB pixels with its reduced levels inside,
// written straight through libtiff in seconds: sixteen tile patterns (blocks
// of one colour, `block` pixels wide), each Deflate-compressed once and
// written raw wherever it falls. Made once at `path` and kept.

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <tiffio.h>
#include <zlib.h>

#include <cpl_string.h>
#include <gdal.h>

#include <cstdint>
#include <vector>

inline QString bigTiledFile(const QString &path, int side, int block)
{
    if (QFileInfo(path).size() > 0)
        return path;
    std::vector<std::vector<Bytef>> variants;
    for (int k = 0; k < 16; ++k) {
        std::vector<Bytef> raw(256 * 256 * 3);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                Bytef *px = &raw[size_t(y * 256 + x) * 3];
                px[0] = Bytef(x / block * block);
                px[1] = Bytef(y / block * block + k * block / 2);
                px[2] = Bytef(((x / block + y / block + k) & 1) ? 215 : 55);
            }
        uLongf size = compressBound(uLong(raw.size()));
        std::vector<Bytef> packed(size);
        compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 6);
        packed.resize(size);
        variants.push_back(std::move(packed));
    }
    const QString part = path + QStringLiteral(".part");
    TIFF *tif = TIFFOpen(part.toUtf8().constData(), "w8");
    if (!tif)
        return QString();
    // Levels down to the first below 256 pixels.
    for (int l = 0; l == 0 || (side >> (l - 1)) >= 256; ++l) {
        const uint32_t w = uint32_t((side + (1 << l) - 1) >> l);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, w);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
        if (l > 0)
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        const uint32_t tiles = TIFFNumberOfTiles(tif);
        for (uint32_t t = 0; t < tiles; ++t) {
            const auto &v = variants[(t * 7 + uint32_t(l) * 5 + t / 157) % 16];
            TIFFWriteRawTile(tif, t, const_cast<Bytef *>(v.data()), tmsize_t(v.size()));
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    QFile::rename(part, path);
    return path;
}

// A cloud-optimised GeoTIFF of side x side RGB pixels with overviews and
// tiles of `tile` pixels, made by GDAL's COG driver from the tiled BigTIFF
// above (its overviews are taken over: computing them anew takes GDAL
// minutes at this size). Kept at `path` between runs; one that is not whole
// (a run cut short) is made again.
inline QString bigCogFile(const QString &path, int side, int block, int tile = 256)
{
    GDALAllRegister();
    auto whole = [side, tile](const QString &name) {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        GDALDatasetH ds = GDALOpen(name.toUtf8().constData(), GA_ReadOnly);
        CPLPopErrorHandler();
        if (!ds)
            return false;
        const char *layout = GDALGetMetadataItem(ds, "LAYOUT", "IMAGE_STRUCTURE");
        int bx = 0, by = 0;
        GDALGetBlockSize(GDALGetRasterBand(ds, 1), &bx, &by);
        const bool ok = GDALGetRasterXSize(ds) == side && GDALGetRasterYSize(ds) == side && GDALGetRasterCount(ds) == 3
                        && GDALGetOverviewCount(GDALGetRasterBand(ds, 1)) >= 7 && layout
                        && QByteArray(layout) == "COG" && bx == tile;
        GDALClose(ds);
        return ok;
    };
    if (QFileInfo(path).size() > 0 && whole(path))
        return path;
    const QString source = bigTiledFile(path + QStringLiteral(".source.tif"), side, block);
    GDALDatasetH src = GDALOpen(source.toUtf8().constData(), GA_ReadOnly);
    if (!src)
        return QString();
    char **options = nullptr;
    for (const char *o : {"OVERVIEWS=FORCE_USE_EXISTING", "COMPRESS=DEFLATE", "LEVEL=1", "NUM_THREADS=ALL_CPUS",
                          "BIGTIFF=YES"})
        options = CSLAddString(options, o);
    options = CSLSetNameValue(options, "BLOCKSIZE", QByteArray::number(tile).constData());
    const QString part = path + QStringLiteral(".part");
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("COG"), part.toUtf8().constData(), src, FALSE, options,
                                      nullptr, nullptr);
    CSLDestroy(options);
    GDALClose(src);
    if (!out)
        return QString();
    GDALClose(out);
    QFile::remove(path);
    QFile::rename(part, path);
    QFile::remove(source);
    return whole(path) ? path : QString();
}

#endif
