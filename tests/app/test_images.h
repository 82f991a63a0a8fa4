#ifndef TEST_IMAGES_H
#define TEST_IMAGES_H

// Image files made by the application tests: TIFFs through libtiff, the rest
// through Qt's writers, plus small pictures whose pixels are easy to check.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <tiffio.h>

#include <vector>

namespace testimages {

// A picture with no symmetry: each pixel's colour encodes its position.
inline QImage positionPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37) & 0xFF, (y * 53) & 0xFF, ((x + y) * 11 + 90) & 0xFF));
    return image;
}

inline QImage filled(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Writes an 8-bit RGB TIFF showing `picture`. With ORIENTATION_BOTLEFT the
// rows are stored bottom-up, as such files do.
inline bool writeTiff(const QString &path, const QImage &picture, int orientation = ORIENTATION_TOPLEFT)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const int w = picture.width();
    const int h = picture.height();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<unsigned char> row(size_t(w) * 3);
    bool ok = true;
    for (int stored = 0; stored < h && ok; ++stored) {
        const int y = orientation == ORIENTATION_BOTLEFT ? h - 1 - stored : stored;
        for (int x = 0; x < w; ++x) {
            const QRgb p = picture.pixel(x, y);
            row[size_t(x) * 3] = uchar(qRed(p));
            row[size_t(x) * 3 + 1] = uchar(qGreen(p));
            row[size_t(x) * 3 + 2] = uchar(qBlue(p));
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(stored), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// A valid TIFF whose pixels libtiff's RGBA reader refuses (a separated
// image with an ink set other than CMYK).
inline bool writeUnreadableTiff(const QString &path)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(4));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(4));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_MULTIINK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    std::vector<unsigned char> row(16, 0x40);
    bool ok = true;
    for (uint32_t y = 0; y < 4 && ok; ++y)
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    TIFFClose(tif);
    return ok;
}

// A TIFF that declares the given size but holds only a few bytes of pixels.
inline bool writeTiffHeaderOnly(const QString &path, uint32_t width, uint32_t height)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    unsigned char few[16] = {};
    const bool ok = TIFFWriteRawStrip(tif, 0, few, sizeof few) >= 0;
    TIFFClose(tif);
    return ok;
}

// The headers of an uncompressed 32-bit BMP of the given size, without its
// pixel data: enough for a reader to learn the size.
inline bool writeBmpHeaderOnly(const QString &path, qint32 width, qint32 height)
{
    QByteArray data(54, '\0');
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, data.data() + at); };
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, data.data() + at); };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, 54u + quint32(width) * quint32(height) * 4u);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    put16(26, 1);
    put16(28, 32);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace testimages

#endif
