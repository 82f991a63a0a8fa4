#ifndef IMAGELOADING_H
#define IMAGELOADING_H

#include <QImage>
#include <QString>

// Largest layer the program accepts, counted as a 32-bit pixel buffer:
// 16384 x 16384 pixels. Aerial photos of that size are normal here, so the
// toolkit's own default limit (256 MB) is replaced by this one.
constexpr qint64 maxLayerImageBytes = qint64(16384) * 16384 * 4;

// Names are recognised by ".tif" / ".bmp" in any case found after the first
// character, so "x.tiff", "ROSE.TIF" and "x.tif.jpg" are TIFF names, ".tif" is not.
bool isTiffName(const QString &fileName);
bool isBmpName(const QString &fileName);

// Why a layer could not be read.
enum class LayerReadError
{
    None,
    Unreadable, // missing, not a picture, or in a format the program does not read
    Damaged,    // a picture the decoder could read only in part (a truncated file)
    TooLarge    // past maxLayerImageBytes
};

// The open dialogs' name filters: every format the program reads, each
// extension in lower and upper case, then "All files (*)".
QStringList layerFileFilters();

// Reads a TIFF file whole through libtiff. On success *image becomes a
// Format_RGB32 image (alpha dropped) and true is returned; on failure
// *image is left as it was.
bool readTiff(const QString &fileName, QImage *image);

// Reads one layer: TIFF names and files that begin like a TIFF through
// readTiff, everything else (and a TIFF name libtiff cannot read) through the
// toolkit's reader, which recognises the format from the contents. The
// result is always Format_RGB32, which the source buffers need. On failure
// *image is left as it was and *error (when given) says why. Images beyond
// maxLayerImageBytes are refused; a picture the decoder reads only in part
// is refused as damaged rather than shown half grey.
bool readLayerImage(const QString &fileName, QImage *image, LayerReadError *error = nullptr);

#endif
