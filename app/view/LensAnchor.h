#ifndef LENSANCHOR_H
#define LENSANCHOR_H

#include <QSizeF>

class anmRectLens;

// The lens belongs to the picture: its place as fractions of the picture's
// width and height, its focus, shoulders and fold relative to the picture's
// size. Taken before the picture is refitted (window resize, new base layer)
// and put back after, the lens stays on the same part of the picture and
// covers as much of it as before. Sizes scale with the square root of the
// area, so a change of shape (landscape to portrait) keeps the lens square
// and a round trip gives back the size it started with.
class LensAnchor
{
public:
    void take(const anmRectLens *lens, const QSizeF &picture);
    // Does nothing unless taken from a lens on a picture that has an area.
    void apply(anmRectLens *lens, const QSizeF &picture) const;

private:
    bool valid = false;
    float x = 0.0f;
    float y = 0.0f;
    float focusWidth = 0.0f;
    float focusHeight = 0.0f;
    float shoulders[4] = {}; // min x, max x, max y, min y
    float foldX = 0.0f;
    float foldY = 0.0f;
};

#endif
