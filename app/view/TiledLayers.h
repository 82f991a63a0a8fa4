#ifndef TILEDLAYERS_H
#define TILEDLAYERS_H

#include "GeoAlignment.h"
#include "TiledLayer.h"

#include <QImage>
#include <QRect>
#include <QRegion>

#include <memory>
#include <vector>

// The view's tiled layers and what it composes from them. A tiled base
// layer is drawn into the base view for the viewport; the layer the lens
// shows, when tiled, is composed into `window`: the part the output shows,
// at `factor` times the output's resolution, installed as the lens's source
// picture so that the presentations read it as they read a layer in memory.
// Only the blocks of the window the lens covers are composed, as it comes
// to them: a zoom or a jump of the lens costs its own area, not the view's.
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
    // What each block of the window holds: nothing yet; what the mapping
    // gives; a stand-in (a coarse or an older compose) to compose again; or
    // a compose that waits for tiles.
    enum Block : char { Empty = 0, Done, Dirty, Waiting };
    static constexpr int block = 128;
    int blocksX = 0;
    int blocksY = 0;
    std::vector<char> ready;
    // A turn of the event loop is asked for to compose the dirty blocks the
    // lens covers, and a render to show them.
    bool refineQueued = false;
    bool renderQueued = false;
    bool renderWanted = false;
    // The part of the window the lens covered at the last render.
    QRect lensArea;
    // How long the last render of the lens took (ms by the clock): a move
    // composes for what is left of its budget after the render to come.
    double renderMs = 0;
    // While a lens move takes up the events waiting (inMove), composes of
    // later turns get what is left of the move's budget since it began.
    bool inMove = false;
    double moveStartMs = 0;
    // Set when a pan moved the window's pixels: the presentation's reduced
    // copies of the lens's area follow at the next compose.
    bool pixelsMoved = false;
    // Arrivals not yet composed (output pixels, window pixels): they are
    // taken up together once the event loop is free, each where it landed.
    QRegion arrivedBase;
    bool arrivalsQueued = false;
    // What composing the base view has cost a pixel lately (ns by the
    // clock; 0 until measured): a turn composes as much as its budget pays.
    double baseComposeNs = 0;
    // Base view pixels composed from stand-ins whose tiles may have been
    // dropped unread: composed again when the loader falls idle.
    QRect baseWaiting;
    // Where the lens layer lies over the base layer when both are
    // georeferenced; empty for the extent rule.
    std::unique_ptr<GeoAlignment> alignment;
};

#endif
