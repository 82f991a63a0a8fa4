/*
 * Records a lens against one picture size and restores it on another: take keeps its position as
 * fractions of width and height and every size divided by the square root of the area, and apply
 * multiplies them back.
 */
#include "LensAnchor.h"

#include "anm/lens/anmRectLens.h"

#include <cmath>

namespace {

float scaleOf(const QSizeF &picture)
{
    return float(std::sqrt(picture.width() * picture.height()));
}

} // namespace

void LensAnchor::take(const anmRectLens *lens, const QSizeF &picture)
{
    // A null lens or a picture without area leaves the anchor invalid, so a later apply does
    // nothing.
    valid = lens && picture.width() > 0.0 && picture.height() > 0.0;
    if (!valid)
        return;
    // For 400 by 100, s is 200: a focus width of 50 is kept as 0.25 and comes back as 50 on 100 by
    // 400.
    const float s = scaleOf(picture);
    x = lens->position.x / float(picture.width());
    y = lens->position.y / float(picture.height());
    focusWidth = lens->focusWidth / s;
    focusHeight = lens->focusHeight / s;
    shoulders[0] = lens->shoulderMinX / s;
    shoulders[1] = lens->shoulderMaxX / s;
    shoulders[2] = lens->shoulderMaxY / s;
    shoulders[3] = lens->shoulderMinY / s;
    foldX = lens->fold.x / s;
    foldY = lens->fold.y / s;
}

void LensAnchor::apply(anmRectLens *lens, const QSizeF &picture) const
{
    if (!valid || !lens || picture.width() <= 0.0 || picture.height() <= 0.0)
        return;
    const float s = scaleOf(picture);
    lens->setFocusWidth(focusWidth * s);
    lens->setFocusHeight(focusHeight * s);
    lens->setShoulders(shoulders[0] * s, shoulders[1] * s, shoulders[2] * s, shoulders[3] * s);
    lens->setFold(foldX * s, foldY * s);
    lens->setPosition(anmPoint(x * float(picture.width()), y * float(picture.height())));
}
