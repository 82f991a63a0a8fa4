#ifndef GEOALIGNMENT_H
#define GEOALIGNMENT_H

#include "TiledLayer.h"

#include <QPointF>
#include <QString>

#include <memory>

// Lines a lens layer up with a base layer by their georeferences: the
// same map point lands on the same target pixel. Within one coordinate
// system that is an affine map; between two it goes through GDAL's
// coordinate transformation, sampled on a grid fine enough to stay within
// a quarter of a lens pixel and interpolated between.
class GeoAlignment
{
public:
    GeoAlignment(const GeoReference &base, const GeoReference &lens);
    ~GeoAlignment();
    GeoAlignment(const GeoAlignment &) = delete;
    GeoAlignment &operator=(const GeoAlignment &) = delete;

    // Both layers carry a coordinate system and one converts to the other.
    bool valid() const { return m_valid; }
    bool sameSystem() const { return m_same; }

    // The lens layer's level-0 position of a base layer's level-0 position
    // (NaN where the systems do not convert).
    QPointF lensPixel(const QPointF &basePixel) const;
    // Given where target pixels read the base layer, where they read the lens
    // layer; `target` bounds the grid of a warp.
    PixelMapping lensMapping(const PixelMapping &baseMapping, const QSize &target) const;

    // A short text of the map coordinate at a base pixel, for the status
    // bar: easting and northing, or degrees in a geographic system; empty
    // without a georeference.
    static QString mapCoordinateText(const GeoReference &reference, const QPointF &pixel);

private:
    struct Private;
    std::unique_ptr<Private> d;
    bool m_valid = false;
    bool m_same = false;
};

#endif
