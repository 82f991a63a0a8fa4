#ifndef ANM_IMAGEBUFFERS_H
#define ANM_IMAGEBUFFERS_H

#include "anm/render/anmSmoothScaler.h"
#include "anm/render/anmSourceBuffers.h"

class QImage;

// Source buffers over three 32-bit QImages owned by the application.
//
// Images of another depth count as missing. The images are never copied or
// deleted; the application installs them with setBuffer before an update
// and keeps them alive while installed.
class anmImageBuffers : public anmSourceBuffers
{
public:
    // No images installed; `presentation` as for anmSourceBuffers.
    explicit anmImageBuffers(anmPresentation* presentation);
    ~anmImageBuffers() override;

    bool getPixel(int index, int x, int y, int& r, int& g, int& b) override;
    bool accumulatePixel(int index, int x, int y, int& r, int& g, int& b) override;
    bool blendPixel(int index, int x, int y, int r, int g, int b, float weight) override;
    bool setPixel(int index, int x, int y, int r, int g, int b) override;
    bool copyPixelScaled(int srcIndex, int dstIndex, int sx, int sy, int dx, int dy, float factor) override;
    bool copyPixel(int srcIndex, int dstIndex, int sx, int sy, int dx, int dy) override;
    bool fillRect(int index, int x, int y, int w, int h, int r, int g, int b) override;
    bool copyRect(int srcIndex, int dstIndex, int sx, int sy, int w, int h, int dx, int dy) override;
    // Agrees with QImage::scaled(Qt::SmoothTransformation) of the block
    // within one level per channel; allocates nothing once its scratch space
    // has grown to the largest call.
    bool stretchRect(int srcIndex, int dstIndex, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                     int dh) override;
    // Walks the columns row block by row block, so that neighbouring
    // columns share the source lines they read.
    bool stretchColumns(int srcIndex, int dstIndex, const anmColumnSpan* spans, int count) override;
    bool pixels(int index, anmSmoothScaler::Image& image) override;
    int targetWidth() const override;
    int targetHeight() const override;
    int sourceWidth() const override;
    int sourceHeight() const override;

    // Installs an image for index 0, 1 or 2 (others are ignored). Installing
    // SourceImage resets the source rectangle to the whole image.
    void setBuffer(int index, QImage* image);
    // The image installed for `index` (null for none or an index out of range);
    // not owned.
    QImage* buffer(int index) const;

private:
    // The installed image when it is usable (non-null, 32 bits deep).
    QImage* usable(int index) const;

    QImage* images_[3];
    anmSmoothScaler scaler_;
};

#endif
