/*
 * Draws an image button as one frame cut from a vertical strip in the image cache. ImageSize
 * reports one frame's size, CurrentFrame picks the frame from the hover or pressed state, and
 * Paint copies that frame into the button's bounds.
 */
#include "shrControls.h"

#include <QPainter>

#include "ImageCacheU.h"

TShrStaticBitmapButton::TShrStaticBitmapButton(std::uint32_t image, int frameHeight)
    : TBitmapHyperlink(0), FFrameHeight(frameHeight) {
  SetImage(image);
}

void TShrStaticBitmapButton::SetFrameHeight(int height) {
  FFrameHeight = height;
  SetImage(FImage);
}

QSize TShrStaticBitmapButton::ImageSize() const {
  TImageCache& cache = ImageCache();
  const int h = cache.ImageHeight(FImage);
  if (!StripMode) return QSize(cache.ImageWidth(FImage), h);
  // A 100-pixel strip with frame height 0 gives 100 / 5 = 20-pixel frames.
  return QSize(cache.ImageWidth(FImage), FFrameHeight > 0 ? FFrameHeight : h / StripFrames);
}

int TShrStaticBitmapButton::CurrentFrame() const {
  if (!StripMode) return 0;
  switch (State()) {
    case hsHot:
      return 1;
    case hsPressed:
      return 2;
    default:
      return 0;
  }
}

void TShrStaticBitmapButton::Paint(QPainter& p) {
  const QRect r = Bounds();
  if (r.isEmpty()) return;
  const int opacity = Enabled() ? 255 : DisabledOpacity;
  ImageCache().Draw(p, FImage, r.left(), r.top(), r.width(), r.height(), 0, CurrentFrame() * r.height(),
                    r.width(), r.height(), opacity);
  if (HasFocus()) PaintFocusRect(p, r);
}
