#ifndef IMAGELOADING_H
#define IMAGELOADING_H

#include <QImage>
#include <QString>

// Largest layer the program accepts, counted as a 32-bit pixel buffer:
// 16384 x 16384 pixels. Aerial photos of that size are normal here, so the
// toolkit's own default limit (256 MB) is replaced by this one.
constexpr qint64 maxLayerImageBytes = qint64(16384) * 16384 * 4;

// Names are recognised by a case-sensitive ".tif" / ".bmp" found after the
// first character, so "x.tiff" and "x.tif.jpg" are TIFF names, "x.TIF" is not.
bool isTiffName(const QString &fileName);
bool isBmpName(const QString &fileName);

// Reads a TIFF file whole through libtiff. On success *image becomes a
// Format_RGB32 image (alpha dropped) and true is returned; on failure
// *image is left as it was.
bool readTiff(const QString &fileName, QImage *image);

// Reads one layer: TIFF names and files that begin like a TIFF through
// readTiff, everything else (and a TIFF libtiff cannot read) through the
// toolkit's reader, which recognises the format from the contents. The
// result is always
// Format_RGB32, which the source buffers need. On failure *image is left
// as it was. Images beyond maxLayerImageBytes are refused.
bool readLayerImage(const QString &fileName, QImage *image);

#endif
