/*
 * Lookup makes one entry per image number on first use (a sized transparent canvas for internal
 * numbers, a PNG from the resources otherwise, left empty for dynamic numbers or missing files),
 * stamps its last use and keeps it in the map for good. Draw and DrawFrame both go through Lookup
 * and draw the placeholder whenever the entry has no bitmap. Faded copies are built lazily per
 * entry and used by Draw for opacities below 255. ImageCache hands out a single cache.
 */
#include "ImageCacheU.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>

// The resource initialiser of a static library is only linked in when something names it.
static void InitImageResources() {
  // Registers the "images" resource so that ":/images/N.png" paths resolve; the cache constructor
  // calls it.
  Q_INIT_RESOURCE(images);
}

namespace {
qint64 NowTicks() {
  // The clock starts on the first call, so LastUse values count milliseconds from the first
  // Lookup.
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

// Tiles `source` (image coordinates) over `target`, clipped to it.
void TileInto(QPainter& p, const QImage& image, const QRect& source, const QRect& target) {
  // A zero or negative source size would make the loop steps below never advance.
  if (source.width() <= 0 || source.height() <= 0 || target.isEmpty()) return;
  p.save();
  p.setClipRect(target, Qt::IntersectClip);
  // Tiles step by the source size from the target's top-left; the last one overhangs and is cut by
  // the clip. Example: a source 10 wide over a target 25 wide draws at x offsets 0, 10 and 20, the
  // last showing 5 pixels.
  for (int y = target.top(); y <= target.bottom(); y += source.height())
    for (int x = target.left(); x <= target.right(); x += source.width())
      p.drawImage(QPoint(x, y), image, source);
  p.restore();
}
}  // namespace

TInternalImage::TInternalImage(std::uint32_t number) {
  // Reads back the fields packed by InternalImageNumber; the kind bits are ignored. A zero width
  // or height leaves Bitmap null, so the number draws the placeholder.
  const int w = int((number >> 19) & 0x3FF);
  const int h = int((number >> 8) & 0x3FF);
  if (w > 0 && h > 0) {
    Bitmap = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    Bitmap.fill(Qt::transparent);
  }
}

const QImage& TCachedImage::Faded(int opacity) {
  // At most MaxFaded opacities are searched; when full, the earliest made is dropped before a new
  // one is added.
  for (const auto& [o, img] : FFaded)
    if (o == opacity) return img;
  if (FFaded.size() >= MaxFaded) FFaded.erase(FFaded.begin());
  QImage img = Bitmap.copy();
  {
    QPainter p(&img);
    // DestinationIn with alpha `opacity` scales every premultiplied pixel, colour and alpha alike,
    // by opacity / 255.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.fillRect(img.rect(), QColor(0, 0, 0, opacity));
  }
  FFaded.emplace_back(opacity, std::move(img));
  return FFaded.back().second;
}

TImageCache::TImageCache() {
  InitImageResources();
}
TImageCache::~TImageCache() = default;

QString TImageCache::ResourcePath(std::uint32_t number) {
  return QStringLiteral(":/images/%1.png").arg(number);
}

TCachedImage* TImageCache::Lookup(std::uint32_t number) {
  auto it = FEntries.find(number);
  if (it == FEntries.end()) {
    std::unique_ptr<TCachedImage> entry;
    // The internal bit is tested first, so a number with both bits set is internal.
    if (number & ImageInternalBit) {
      entry = std::make_unique<TInternalImage>(number);
    } else {
      entry = std::make_unique<TCachedImage>();
      // Dynamic images (bit 30) come from a provider; none is installed, so they stay empty.
      if (!(number & ImageDynamicBit)) {
        const QString path = ResourcePath(number);
        if (QFile::exists(path)) {
          QImage img(path);
          if (!img.isNull()) entry->Bitmap = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
      }
    }
    // Empty entries stay too, so a missing file is looked for only once.
    it = FEntries.emplace(number, std::move(entry)).first;
  }
  it->second->LastUse = NowTicks();
  return it->second.get();
}

void TImageCache::DrawPlaceholder(QPainter& p, const QRect& rect, std::uint32_t number) {
  p.save();
  p.setClipRect(rect, Qt::IntersectClip);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(QBrush(Qt::black, Qt::BDiagPattern));
  p.drawRect(rect.adjusted(0, 0, -1, -1));
  p.setBrush(Qt::NoBrush);
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  const QString text = QStringLiteral("MI: %1").arg(number);
  const QFontMetrics fm(f);
  p.fillRect(QRect(rect.topLeft(), QSize(fm.horizontalAdvance(text) + 2, fm.height())), Qt::white);
  p.drawText(rect.topLeft() + QPoint(1, fm.ascent()), text);
  p.restore();
}

void TImageCache::Draw(QPainter& p, std::uint32_t number, int x, int y, int w, int h, int sx, int sy, int sw,
                       int sh, int opacity) {
  TCachedImage* img = Lookup(number);
  if (!img->HasBitmap()) {
    // With w or h at -1 the placeholder takes 100 x 20.
    DrawPlaceholder(p, QRect(x, y, w < 0 ? 100 : w, h < 0 ? 20 : h), number);
    return;
  }
  if (sw < 0) sw = img->Width();
  if (sh < 0) sh = img->Height();
  if (w < 0) w = img->Width();
  if (h < 0) h = img->Height();
  // Opacity 0 or less draws nothing; 255 or more draws the bitmap itself.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0 || opacity <= 0) return;
  const QImage& bmp = opacity < 255 ? img->Faded(opacity) : img->Bitmap;
  // Equal sizes draw unscaled; otherwise the source is stretched into the destination.
  if (w == sw && h == sh)
    p.drawImage(QPoint(x, y), bmp, QRect(sx, sy, sw, sh));
  else
    p.drawImage(QRect(x, y, w, h), bmp, QRect(sx, sy, sw, sh));
}

void TImageCache::DrawFrame(QPainter& p, const QRect& r, std::uint32_t number, int left, int top, int right,
                            int bottom, int sourceTop, int sourceHeight, TFrameFill fillKind,
                            const QColor& fill, bool blend, int opacity) {
  TCachedImage* img = Lookup(number);
  if (!img->HasBitmap()) {
    DrawPlaceholder(p, r, number);
    return;
  }
  const QImage& bmp = img->Bitmap;
  // Example: a bitmap 60 high with sourceTop 20 and sourceHeight 0 uses the 40 rows from 20 down.
  const int sh = sourceHeight > 0 ? sourceHeight : bmp.height() - sourceTop;
  const int sw = bmp.width();
  const QRect src(0, sourceTop, sw, sh);
  // Example: a source 30 wide with left and right 8 gives cw 14; a 100-wide rect then gives dw 84
  // for the tiled top and bottom edges.
  const int cw = sw - left - right, ch = sh - top - bottom;  // source centre
  const int dw = r.width() - left - right, dh = r.height() - top - bottom;

  p.save();
  if (blend) {
    // Blending multiplies the painter's current opacity; Source composition copies pixels, alpha
    // included, and ignores `opacity`.
    p.setOpacity(p.opacity() * qBound(0, opacity, 255) / 255.0);
  } else {
    p.setCompositionMode(QPainter::CompositionMode_Source);
  }
  // Corners.
  p.drawImage(QPoint(r.left(), r.top()), bmp, QRect(src.left(), src.top(), left, top));
  p.drawImage(QPoint(r.right() + 1 - right, r.top()), bmp,
              QRect(src.right() + 1 - right, src.top(), right, top));
  p.drawImage(QPoint(r.left(), r.bottom() + 1 - bottom), bmp,
              QRect(src.left(), src.bottom() + 1 - bottom, left, bottom));
  p.drawImage(QPoint(r.right() + 1 - right, r.bottom() + 1 - bottom), bmp,
              QRect(src.right() + 1 - right, src.bottom() + 1 - bottom, right, bottom));
  // Edges.
  TileInto(p, bmp, QRect(left, src.top(), cw, top), QRect(r.left() + left, r.top(), dw, top));
  TileInto(p, bmp, QRect(left, src.bottom() + 1 - bottom, cw, bottom),
           QRect(r.left() + left, r.bottom() + 1 - bottom, dw, bottom));
  TileInto(p, bmp, QRect(0, src.top() + top, left, ch), QRect(r.left(), r.top() + top, left, dh));
  TileInto(p, bmp, QRect(sw - right, src.top() + top, right, ch),
           QRect(r.right() + 1 - right, r.top() + top, right, dh));
  // Centre.
  const QRect centre(r.left() + left, r.top() + top, dw, dh);
  // Default leaves the centre untouched; Color fills it only when dw and dh leave a valid
  // rectangle.
  if (fillKind == TFrameFill::None)
    TileInto(p, bmp, QRect(left, src.top() + top, cw, ch), centre);
  else if (fillKind == TFrameFill::Color && centre.isValid())
    p.fillRect(centre, fill);
  p.restore();
}

TImageCache& ImageCache() {
  static TImageCache* cache = new TImageCache();  // lives to the end of the process
  return *cache;
}
