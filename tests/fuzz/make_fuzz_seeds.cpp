// Writes the seed corpora of the fuzz targets: small TIFFs in the layouts
// libtiff's RGBA reader knows (into the first directory) and, besides those,
// small pictures in every format Qt's reader detects (into the second).
//
// usage: make_fuzz_seeds TIFF_DIR ALL_DIR

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One seed TIFF: its size, sample layout, photometric interpretation, compression, planar
// configuration and chunking, as writeTiff sets them into the tags.
struct Layout
{
    const char *name;
    const char *mode; // "w", "wb" big-endian, "w8" BigTIFF
    uint32_t width, height;
    // Bits per sample, samples per pixel, and the libtiff tag values for photometric, compression
    // and planar configuration.
    uint16_t bits, samples, photometric, compression, planar;
    uint32_t tile; // 0: strips of two rows
    uint16_t extra; // EXTRASAMPLE_* for a fourth sample, or 0
};

// A repeatable pattern that differs by column, row and sample. Below 16 bits it is masked to the
// sample width: x = 1, y = 0, s = 0 at 4 bits gives 37 & 15 = 5. At 16 bits it is spread with a
// factor of 613 and kept to 16 bits.
uint32_t sampleAt(uint32_t x, uint32_t y, uint32_t s, uint16_t bits)
{
    const uint32_t v = x * 37u + y * 91u + s * 53u;
    return bits >= 16 ? (v * 613u) & 0xFFFFu : v & ((1u << bits) - 1u);
}

// Writes the tags first and then the data, tile by tile or row by row and plane after plane. It
// returns false if the file cannot be opened or any write fails, and closes the file in both of
// those write cases.
bool writeTiff(const QString &path, const Layout &t)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), t.mode);
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, t.planar);
    // The extra-sample tag is written only when the layout names one: the fourth sample of the
    // RGBA layouts and the second of grey-alpha.
    if (t.extra) {
        const uint16_t extra[] = {t.extra};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // The horizontal predictor is set only for 8-bit samples under LZW or Deflate; other sample
    // widths get none.
    if (t.compression == COMPRESSION_LZW || t.compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, t.bits == 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
    if (t.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    std::vector<uint16_t> map;
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        // A colour map of 2^bits entries per channel, stored as three consecutive slices for red,
        // green and blue. palette4, for example, has n = 16 and 48 values.
        const size_t n = size_t(1) << t.bits;
        map.resize(3 * n);
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = uint16_t((i * 7919u) & 0xFFFFu);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // With 1 x 1 subsampling the YCbCr samples are packed pixel by pixel like the other contiguous
    // layouts.
    if (t.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);

    // With separate planes each chunk carries one sample and there are `samples` planes.
    // Contiguous data carries all samples in one plane.
    const uint32_t perChunk = t.planar == PLANARCONFIG_SEPARATE ? 1 : t.samples;
    const int planes = t.planar == PLANARCONFIG_SEPARATE ? t.samples : 1;
    // Packs pixels [x0, x0 + count) of row y, plane p, most significant bit first.
    auto pack = [&](uint32_t y, uint32_t x0, uint32_t count, int p, unsigned char *out) {
        uint64_t bit = 0;
        for (uint32_t x = x0; x < x0 + count; ++x)
            for (uint32_t s = 0; s < perChunk; ++s) {
                const uint32_t v = x < t.width && y < t.height ? sampleAt(x, y, s + uint32_t(p), t.bits) : 0;
                // At 16 bits `bit` advances in steps of 16, so every sample starts on a byte
                // boundary and is copied whole.
                if (t.bits == 16) {
                    const uint16_t h = uint16_t(v);
                    std::memcpy(out + bit / 8, &h, 2);
                    bit += 16;
                    continue;
                }
                // Packs most significant bit first. A 4-bit value of 5 starting at bit 0 sets 0x40
                // and 0x10 in the first byte.
                for (int b = t.bits - 1; b >= 0; --b, ++bit)
                    if (v >> b & 1u)
                        out[bit / 8] |= uint8_t(0x80u >> (bit % 8));
            }
    };

    bool ok = true;
    if (t.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
        // Bytes per tile row, rounded up to whole bytes. A 16-pixel tile of 3 samples at 8 bits
        // gives 48 bytes; the buffer holds t.tile such rows.
        const size_t rowBytes = (size_t(t.tile) * perChunk * t.bits + 7) / 8;
        std::vector<unsigned char> buffer(rowBytes * t.tile);
        // Tiles step by t.tile across and down each plane. Edge tiles reaching past the image are
        // padded with zeros by pack.
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t ty = 0; ty < t.height && ok; ty += t.tile)
                for (uint32_t tx = 0; tx < t.width && ok; tx += t.tile) {
                    std::fill(buffer.begin(), buffer.end(), 0);
                    for (uint32_t r = 0; r < t.tile; ++r)
                        pack(ty + r, tx, t.tile, p, buffer.data() + r * rowBytes);
                    // TIFFWriteTile returns -1 on failure, and the first failure ends all three
                    // loops.
                    ok = TIFFWriteTile(tif, buffer.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
        // The row buffer is TIFFScanlineSize plus 8 bytes and is cleared before each row, because
        // pack ORs its bits in.
        std::vector<unsigned char> row(size_t(TIFFScanlineSize(tif)) + 8);
        for (int p = 0; p < planes && ok; ++p)
            for (uint32_t y = 0; y < t.height && ok; ++y) {
                std::fill(row.begin(), row.end(), 0);
                pack(y, 0, t.width, p, row.data());
                // The plane index goes in as the sample argument, so separate planes are written
                // one after another, all rows of a plane at a time.
                ok = TIFFWriteScanline(tif, row.data(), y, uint16_t(p)) >= 0;
            }
    }
    TIFFClose(tif);
    return ok;
}

// An ARGB gradient in which alpha falls with x as 255 - (x * 9 % 200). At x = 0 alpha is 255; at x
// = 11 it is 255 - 99 = 156.
QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 29 & 0xFF, y * 41 & 0xFF, (x + y) * 13 & 0xFF, 255 - x * 9 % 200));
    return image;
}

} // namespace

// Exits with 2 on wrong usage, with 1 when a directory cannot be made or a TIFF cannot be written
// or copied, and with 0 otherwise. It prints how many seeds were written.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TIFF_DIR ALL_DIR\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv); // image plugins
    const QDir tiffDir(QString::fromLocal8Bit(argv[1]));
    const QDir allDir(QString::fromLocal8Bit(argv[2]));
    if (!QDir().mkpath(tiffDir.path()) || !QDir().mkpath(allDir.path()))
        return 1;

    const uint16_t C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE;
    // Each TIFF goes into the TIFF directory and a copy into the second directory.
    const Layout tiffs[] = {
        {"rgb", "w", 9, 7, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, 0},
        {"rgb-be", "wb", 9, 7, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, 0},
        {"rgb-bigtiff", "w8", 9, 7, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, 0},
        {"rgb-lzw", "w", 17, 9, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, C, 0, 0},
        {"rgb-deflate", "w", 17, 9, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, C, 0, 0},
        {"rgb-packbits", "w", 17, 9, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, C, 0, 0},
        {"rgb-tiled", "w", 21, 18, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 16, 0},
        {"rgb-tiled-lzw", "w", 21, 18, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, C, 16, 0},
        {"rgb-planar", "w", 9, 7, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, S, 0, 0},
        {"rgb-planar-tiled", "w", 18, 17, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, S, 16, 0},
        {"rgb16", "w", 7, 5, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, 0},
        {"rgb16-be", "wb", 7, 5, 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, 0},
        {"rgba-assoc", "w", 8, 6, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, EXTRASAMPLE_ASSOCALPHA},
        {"rgba-unassoc", "w", 8, 6, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, EXTRASAMPLE_UNASSALPHA},
        {"rgba16-unassoc", "w", 5, 4, 16, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, EXTRASAMPLE_UNASSALPHA},
        {"grey", "w", 11, 6, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, C, 0, 0},
        {"grey-white", "w", 11, 6, 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, C, 0, 0},
        {"grey16", "w", 6, 5, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, C, 0, 0},
        {"grey4", "w", 13, 5, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, C, 0, 0},
        {"grey2", "w", 13, 5, 2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, C, 0, 0},
        {"bilevel", "w", 19, 5, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, C, 0, 0},
        {"bilevel-fax", "w", 19, 5, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE, C, 0, 0},
        {"grey-alpha", "w", 7, 5, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, C, 0, EXTRASAMPLE_UNASSALPHA},
        {"palette8", "w", 10, 6, 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, C, 0, 0},
        {"palette4", "w", 10, 6, 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, C, 0, 0},
        {"palette2", "w", 10, 6, 2, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, C, 0, 0},
        {"palette1", "w", 10, 6, 1, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, C, 0, 0},
        {"cmyk", "w", 8, 5, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, C, 0, 0},
        {"cmyk-planar", "w", 8, 5, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, S, 0, 0},
        {"cmyk16", "w", 5, 4, 16, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, C, 0, 0},
        {"ycbcr", "w", 8, 6, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_NONE, C, 0, 0},
        {"cielab", "w", 6, 4, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, C, 0, 0},
        {"one-pixel", "w", 1, 1, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, C, 0, 0},
        {"one-row", "w", 300, 1, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, C, 0, 0},
    };
    int written = 0;
    for (const Layout &t : tiffs) {
        const QString name = QString::fromLatin1(t.name) + QStringLiteral(".tif");
        if (!writeTiff(tiffDir.filePath(name), t)) {
            std::fprintf(stderr, "could not write %s\n", t.name);
            return 1;
        }
        // QFile::copy does not overwrite an existing file, so an old seed of the same name is
        // removed first.
        QFile::remove(allDir.filePath(name));
        if (!QFile::copy(tiffDir.filePath(name), allDir.filePath(name)))
            return 1;
        ++written;
    }

    // Formats Qt's reader detects from the contents.
    const QImage image = picture(12, 9);
    // A quality of -1 asks for the writer's default; the JPEG seeds use 60.
    struct Other { const char *name; const char *format; QImage image; int quality; };
    // Each entry is saved only into the second directory, in the format named, from the picture
    // converted as listed.
    const Other others[] = {
        {"rgb.png", "PNG", image.convertToFormat(QImage::Format_RGB32), -1},
        {"argb.png", "PNG", image, -1},
        {"indexed.png", "PNG", image.convertToFormat(QImage::Format_Indexed8), -1},
        {"grey.png", "PNG", image.convertToFormat(QImage::Format_Grayscale8), -1},
        {"grey16.png", "PNG", image.convertToFormat(QImage::Format_Grayscale16), -1},
        {"rgb64.png", "PNG", image.convertToFormat(QImage::Format_RGBA64), -1},
        {"mono.png", "PNG", image.convertToFormat(QImage::Format_Mono), -1},
        {"colour.jpg", "JPEG", image, 60},
        {"grey.jpg", "JPEG", image.convertToFormat(QImage::Format_Grayscale8), 60},
        {"rgb.bmp", "BMP", image.convertToFormat(QImage::Format_RGB888), -1},
        {"argb.bmp", "BMP", image, -1},
        {"indexed.bmp", "BMP", image.convertToFormat(QImage::Format_Indexed8), -1},
        {"mono.bmp", "BMP", image.convertToFormat(QImage::Format_Mono), -1},
        {"picture.ppm", "PPM", image, -1},
        {"picture.pgm", "PGM", image, -1},
        {"picture.pbm", "PBM", image, -1},
        {"picture.xpm", "XPM", image.convertToFormat(QImage::Format_Indexed8), -1},
        {"picture.xbm", "XBM", image.convertToFormat(QImage::Format_Mono), -1},
        {"picture.ico", "ICO", image, -1},
        {"picture.gif", "GIF", image.convertToFormat(QImage::Format_Indexed8), -1},
    };
    // A failed save is not an error here; only the files actually saved are counted with the
    // TIFFs.
    for (const Other &o : others) {
        // GIF is read, not written, by Qt: leave it out when there is no writer.
        if (o.image.save(allDir.filePath(QString::fromLatin1(o.name)), o.format, o.quality))
            ++written;
    }
    std::printf("%d seed files written\n", written);
    return 0;
}
