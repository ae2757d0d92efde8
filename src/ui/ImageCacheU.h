#pragma once
// The program's images: numbered PNG resources (":/images/NNN.png", embedded with the Qt resource
// system), loaded on first use, kept for the whole process and drawn with per-pixel alpha and a
// constant opacity. A number without a resource draws a hatched placeholder "MI: N" and measures
// 0 x 0, so nothing built on a missing image can be clicked.
//
// Window thread only.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QPainter;

// The image numbers of the window chrome and the agent panel.
enum : std::uint32_t {
  imgCloseButton = 101,
  imgMinimizeButton = 102,
  imgCaptionBar = 103,
  imgStatusBar = 105,
  imgAppIcon = 106,
  imgAppIconSmall = 108,
  imgMenuButton = 125,
  imgMaximizeButton = 132,
  imgAgentOffline = 140,
  imgAgentOnline = 141,
  imgAgentTalking = 142,
  imgFrameSheet = 143,
  imgItemDropDown = 145,
};

// Numbers with bit 29 set name an image generated at run time at the size the number encodes.
inline constexpr std::uint32_t ImageInternalBit = 1u << 29;
inline constexpr std::uint32_t ImageDynamicBit = 1u << 30;
// Width in bits 19..28, height in bits 8..17, kind in bits 0..5.
constexpr std::uint32_t InternalImageNumber(int width, int height, int kind) {
  return ImageInternalBit | (std::uint32_t(width & 0x3FF) << 19) | (std::uint32_t(height & 0x3FF) << 8) |
         std::uint32_t(kind & 0x3F);
}

class TCachedImage {
 public:
  virtual ~TCachedImage() = default;
  bool HasBitmap() const { return !Bitmap.isNull(); }
  int Width() const { return Bitmap.width(); }
  int Height() const { return Bitmap.height(); }
  QImage Bitmap;  // premultiplied ARGB; null when the resource is missing
  qint64 LastUse = 0;
  // The bitmap at a constant opacity, made on first use: drawing it is a plain blend, as fast as
  // drawing the bitmap itself. A few opacities are kept (disabled buttons, highlights).
  const QImage& Faded(int opacity);

 private:
  static constexpr size_t MaxFaded = 4;
  std::vector<std::pair<int, QImage>> FFaded;
};

// An image made at the size its number encodes: a transparent canvas (no window of the program
// draws one; kept so such numbers never fall back to the resources).
class TInternalImage : public TCachedImage {
 public:
  explicit TInternalImage(std::uint32_t number);
};

// Fill of DrawFrame's centre.
enum class TFrameFill { None, Default, Color };

class TImageCache {
 public:
  TImageCache();
  ~TImageCache();
  TImageCache(const TImageCache&) = delete;
  TImageCache& operator=(const TImageCache&) = delete;

  // The cached image of a number, made (and loaded) on first use; never null.
  TCachedImage* Lookup(std::uint32_t number);
  // The resource path of a number.
  static QString ResourcePath(std::uint32_t number);

  int ImageWidth(std::uint32_t number) { return Lookup(number)->Width(); }
  int ImageHeight(std::uint32_t number) { return Lookup(number)->Height(); }
  bool Exists(std::uint32_t number) { return Lookup(number)->HasBitmap(); }
  const QImage& Image(std::uint32_t number) { return Lookup(number)->Bitmap; }

  // Draws the source rectangle scaled into the destination. -1 for w, h, sw or sh: the image's own
  // size. Opacity 0..255 (255 opaque) on top of the per-pixel alpha.
  void Draw(QPainter& painter, std::uint32_t number, int x, int y, int w = -1, int h = -1, int sx = 0,
            int sy = 0, int sw = -1, int sh = -1, int opacity = 255);
  // Nine-part frame from the strip sourceTop .. sourceTop + sourceHeight (0: the whole height):
  // corners unscaled, edges tiled, the centre tiled from the strip (None), left alone (Default) or
  // filled with `fill` (Color). Without blend the parts are copied, alpha included.
  void DrawFrame(QPainter& painter, const QRect& rect, std::uint32_t number, int left, int top, int right,
                 int bottom, int sourceTop = 0, int sourceHeight = 0, TFrameFill fillKind = TFrameFill::None,
                 const QColor& fill = QColor(), bool blend = true, int opacity = 255);
  // The placeholder of a missing image: diagonal black hatching and "MI: N" in the top-left corner.
  static void DrawPlaceholder(QPainter& painter, const QRect& rect, std::uint32_t number);

  int Count() const { return int(FEntries.size()); }

 private:
  std::map<std::uint32_t, std::unique_ptr<TCachedImage>> FEntries;
};

// The process-wide cache, made on first use (window thread).
TImageCache& ImageCache();
