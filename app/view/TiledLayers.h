#ifndef TILEDLAYERS_H
#define TILEDLAYERS_H

#include "TiledLayer.h"

#include <QImage>
#include <QRect>

#include <functional>
#include <memory>

// The view's tiled layers and what it composes from them. A tiled base
// layer is drawn into the base view for the viewport; the layer the lens
// shows, when tiled, is composed into `window`: the part the output shows,
// at `factor` times the output's resolution, installed as the lens's source
// picture so that the presentations read it as they read a layer in memory.
struct TiledLayers
{
    std::unique_ptr<TiledLayer> base;
    std::unique_ptr<TiledLayer> lens;

    QImage window;
    // Which layer the window shows, and whether it is the lens's source now.
    bool windowShowsLens = true;
    bool windowInstalled = false;
    // What the window was composed for; a change composes it again.
    QRect composedPicture;
    QRect composedOutput;
    int composedFactor = 0;
    bool composedLens = true;
    bool windowCurrent = false;
    // Window pixel to layer pixel, as last composed.
    PixelMapping windowMapping;
    // Arrivals not yet composed (output pixels, window pixels): they are
    // taken up together once the event loop is free.
    QRect arrivedBase;
    QRect arrivedWindow;
    bool arrivalsQueued = false;
    // Lens-layer pixel of a base-layer pixel when both layers are
    // georeferenced; empty for the extent rule.
    std::function<QPointF(const QPointF &)> baseToLens;
    bool alignedAffine = false;
    PixelMapping affineAlignment;
};

// Where a lens layer lies over a base layer by their georeferences: the
// lens pixel of each base pixel. Empty when either lacks one or the systems
// cannot be related.
std::function<QPointF(const QPointF &)> alignByGeoreference(const GeoReference &base, const GeoReference &lens,
                                                            bool *affine = nullptr);

// The map coordinate of a base-layer pixel as the status bar shows it.
QString mapCoordinateText(const GeoReference &geo, const QPointF &pixel);

#endif
