/*
 * Wires one rectangular lens in its lens space to a filtered presentation that draws through a set
 * of QImage buffers, one frame per render call. The constructor makes the lens space first,
 * because the lens's magnification is set through the space's view distance, then the presentation
 * and the buffers built on it. The destructor releases them in reverse order. render installs the
 * three images as buffers, has the buffers update, and empties every slot again before returning.
 */
#include "anm/render/anmFrameRenderer.h"

#include "anm/lens/anmDropoff.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"

namespace {

// Both formats hold one 32-bit word per pixel, as the buffers require; any other format is
// converted before use.
bool rgb32(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
}

} // namespace

anmFrameRenderer::anmFrameRenderer()
{
    space_ = new anmLensSpace(512.0f);
    anmRef(space_);
    lens_ = new anmRectLens(29.0f, 29.0f, new anmDropoff());
    lens_->setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
    lens_->setPosition(anmPoint(214.0f, 214.0f));
    lens_->setScoop(0.3f);
    lens_->setMagnification(3.0f, space_->viewDistance, false);
    anmRef(lens_);
    space_->addLens(lens_, 0);

    presentation_ = new anmFilteredPresentation();
    anmRef(presentation_);
    presentation_->setLensSpace(space_);
    presentation_->setBackground(0, 0, 0);
    buffers_ = new anmImageBuffers(presentation_);
    anmRef(buffers_);
}

anmFrameRenderer::~anmFrameRenderer()
{
    anmUnref(buffers_);
    anmUnref(presentation_);
    anmUnref(lens_);
    anmUnref(space_);
}

float anmFrameRenderer::magnification() const
{
    return lens_->magnification(space_->viewDistance);
}

void anmFrameRenderer::setMagnification(float m)
{
    lens_->setMagnification(m, space_->viewDistance, false);
}

bool anmFrameRenderer::render(const QImage& base, const QImage& lensLayer, QImage& out)
{
    if (base.isNull())
        return false;
    // Shallow copies: the buffers only read these two.
    QImage baseImage = rgb32(base) ? base : base.convertToFormat(QImage::Format_RGB32);
    // With no lens layer the base image itself becomes the source, so the lens shows the base
    // image magnified.
    QImage layer = lensLayer.isNull() ? baseImage
                   : rgb32(lensLayer) ? lensLayer
                                      : lensLayer.convertToFormat(QImage::Format_RGB32);
    // A new image is made only when the size or format differs; otherwise its pixels are
    // overwritten in place.
    if (out.size() != baseImage.size() || out.format() != QImage::Format_RGB32)
        out = QImage(baseImage.size(), QImage::Format_RGB32);

    // Installing the source also resets the source rectangle to this layer's full size, so a layer
    // of any size is stretched over the base image.
    buffers_->setBuffer(anmSourceBuffers::SourceImage, &layer);
    buffers_->setBuffer(anmSourceBuffers::BaseImage, &baseImage);
    buffers_->setBuffer(anmSourceBuffers::TargetImage, &out);
    buffers_->update(true);
    // The images are locals: nothing may point to them after the call.
    for (int index = 0; index < 3; ++index)
        buffers_->setBuffer(index, nullptr);
    return true;
}
