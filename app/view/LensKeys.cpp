// The keyboard and the Ctrl+wheel on the lens: arrows move it, + and - (or
// Ctrl+wheel) change its magnification, [ and ] its focus, Shift+[ and
// Shift+] the whole lens. They act in every tool while the lens is shown.
#include "DataSets.h"

#include "anm/geometry/anmBounds.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"

#include <algorithm>

namespace {

// One press of + or -, or one notch of the wheel.
const float magnificationStep = 0.5f;
// A wheel notch as the toolkit counts it (eighths of a degree).
const int wheelNotch = 120;
// [ and ] and their Shift forms grow or shrink by this factor.
const float sizeFactor = 1.1f;
// The smallest focus side a key leaves.
const float smallestFocus = 4.0f;

} // namespace

bool DataSets::lensKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    // Ctrl and Alt belong to the menus' keys.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool shift = modifiers & Qt::ShiftModifier;

    int dx = 0;
    int dy = 0;
    float magnify = 0.0f;
    float focusScale = 1.0f;
    float lensScale = 1.0f;
    switch (key) {
    case Qt::Key_Left:
        dx = -1;
        break;
    case Qt::Key_Right:
        dx = 1;
        break;
    case Qt::Key_Up:
        dy = -1;
        break;
    case Qt::Key_Down:
        dy = 1;
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: // + without Shift on most layouts
        magnify = magnificationStep;
        break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        magnify = -magnificationStep;
        break;
    case Qt::Key_BracketLeft:
        (shift ? lensScale : focusScale) = 1.0f / sizeFactor;
        break;
    case Qt::Key_BracketRight:
        (shift ? lensScale : focusScale) = sizeFactor;
        break;
    // Shift+[ and Shift+] as most layouts deliver them.
    case Qt::Key_BraceLeft:
        lensScale = 1.0f / sizeFactor;
        break;
    case Qt::Key_BraceRight:
        lensScale = sizeFactor;
        break;
    default:
        return false;
    }
    // The keys are the lens's; without a lens they do nothing, but are still taken.
    if (lensIn != 1)
        return true;

    anmRectLens *lens = theLens;
    if (dx || dy) {
        // One widget unit (or ten) on any screen.
        const float step = (shift ? 10.0f : 1.0f) * float(ratio);
        // Kept on the picture, as a drag keeps it.
        const anmPoint to(std::clamp(lens->position.x + float(dx) * step, 0.0f, float(viewW)),
                          std::clamp(lens->position.y + float(dy) * step, 0.0f, float(viewH)));
        lens->setPosition(to);
    } else if (magnify != 0.0f) {
        // The same limits and focus-keeping as a drag on the magnifier strip.
        controller->changeMagnification(magnify, true);
    } else if (focusScale != 1.0f) {
        const float limit = float(std::max(viewW, viewH));
        lens->setFocusWidth(std::clamp(lens->focusWidth * focusScale, smallestFocus * float(ratio), limit));
        lens->setFocusHeight(std::clamp(lens->focusHeight * focusScale, smallestFocus * float(ratio), limit));
    } else if (lensScale != 1.0f) {
        // The whole lens, as long as it neither vanishes nor outgrows the picture.
        anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
        lens->getBounds(outer);
        const float side = std::max(outer.width(), outer.height()) * lensScale;
        const float smallest = std::min(lens->focusWidth, lens->focusHeight) * lensScale;
        if (smallest >= smallestFocus * float(ratio) && (lensScale < 1.0f || side <= 2.0f * float(std::max(viewW, viewH)))) {
            lens->setFocusWidth(lens->focusWidth * lensScale);
            lens->setFocusHeight(lens->focusHeight * lensScale);
            lens->setShoulders(lens->shoulderMinX * lensScale, lens->shoulderMaxX * lensScale,
                               lens->shoulderMaxY * lensScale, lens->shoulderMinY * lensScale);
        }
    }
    refreshView();
    return true;
}

bool DataSets::lensWheel(const QPoint &angleDelta, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier))
        return false;
    if (lensIn == 1 && angleDelta.y() != 0) {
        controller->changeMagnification(magnificationStep * float(angleDelta.y()) / float(wheelNotch), true);
        refreshView();
    }
    return true;
}
