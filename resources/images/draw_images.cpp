// Draws the program's images into the folder given on the command line, one NNN.png per image
// number. The PNGs are committed beside this file and embedded by images.qrc; rebuild them with
//   cmake --build build --target zelk_images && build/tools/zelk_drawimages resources/images
// Everything here is drawn from shapes: one palette, one light source from the top, rounded forms.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {
// The palette.
const QColor Blue(0x2F, 0x7F, 0xD6);
const QColor BlueLight(0x5C, 0xA6, 0xF0);
const QColor BlueDark(0x1B, 0x5B, 0xA8);
const QColor Grey(0x9A, 0xA5, 0xB1);
const QColor GreyDark(0x6B, 0x76, 0x82);
const QColor Green(0x2E, 0xB8, 0x5C);
const QColor Red(0xE0, 0x43, 0x3B);
const QColor Ink(0x22, 0x2F, 0x3E);

QImage Canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

void Smooth(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// --- caption buttons: 42 x 18 frames, five one below the other

enum class Glyph { Close, Minimize, Maximize, Menu };

void DrawGlyph(QPainter& p, Glyph g, const QRectF& f, const QColor& c) {
  const QPointF m = f.center();
  QPen pen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (g) {
    case Glyph::Close:
      p.drawLine(QPointF(m.x() - 4, m.y() - 4), QPointF(m.x() + 4, m.y() + 4));
      p.drawLine(QPointF(m.x() + 4, m.y() - 4), QPointF(m.x() - 4, m.y() + 4));
      break;
    case Glyph::Minimize:
      p.drawLine(QPointF(m.x() - 5, m.y() + 3), QPointF(m.x() + 5, m.y() + 3));
      break;
    case Glyph::Maximize:
      p.drawRoundedRect(QRectF(m.x() - 5, m.y() - 4.5, 10, 9), 1.5, 1.5);
      p.drawLine(QPointF(m.x() - 5, m.y() - 2.5), QPointF(m.x() + 5, m.y() - 2.5));
      break;
    case Glyph::Menu:
      for (int i = -1; i <= 1; ++i)
        p.drawLine(QPointF(m.x() - 5, m.y() + i * 3.5), QPointF(m.x() + 5, m.y() + i * 3.5));
      break;
  }
}

QImage CaptionButton(Glyph g) {
  QImage img = Canvas(42, 90);
  QPainter p(&img);
  Smooth(p);
  for (int frame = 0; frame < 5; ++frame) {
    const QRectF f(0, frame * 18, 42, 18);
    // The buttons hang from the window's top edge: square above, rounded below.
    QPainterPath tab;
    const QRectF body = f.adjusted(1, 0, -1, -1);
    tab.moveTo(body.topLeft());
    tab.lineTo(body.topRight());
    tab.lineTo(body.right(), body.bottom() - 4);
    tab.quadTo(body.bottomRight(), QPointF(body.right() - 4, body.bottom()));
    tab.lineTo(body.left() + 4, body.bottom());
    tab.quadTo(body.bottomLeft(), QPointF(body.left(), body.bottom() - 4));
    tab.closeSubpath();
    QColor fill;
    if (frame == 1) fill = g == Glyph::Close ? Red : QColor(255, 255, 255, 56);
    if (frame == 2) fill = g == Glyph::Close ? Red.darker(125) : QColor(0, 0, 0, 60);
    if (fill.isValid()) {
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawPath(tab);
    }
    QColor glyph = Qt::white;
    if (frame == 3) glyph.setAlpha(110);  // disabled look (unused)
    DrawGlyph(p, g, f.translated(0, frame == 2 ? 0.5 : 0), glyph);
  }
  return img;
}

// --- bars

QImage CaptionBackground() {
  QImage img = Canvas(1920, 80);
  QPainter p(&img);
  Smooth(p);
  QLinearGradient g(0, 0, 0, 70);
  g.setColorAt(0, QColor(0x3C, 0x8E, 0xE6));
  g.setColorAt(0.45, Blue);
  g.setColorAt(1, QColor(0x23, 0x69, 0xBC));
  p.fillRect(QRect(0, 0, 1920, 80), g);
  // A soft sheen along the top and a dark hairline where a 70-pixel bar ends.
  p.fillRect(QRect(0, 0, 1920, 1), QColor(255, 255, 255, 70));
  p.fillRect(QRect(0, 69, 1920, 1), QColor(0x15, 0x4C, 0x8E));
  p.fillRect(QRect(0, 70, 1920, 10), QColor(0x1E, 0x5F, 0xAE));
  // Light diagonal bands towards the right end, fading in from the left.
  p.setClipRect(QRect(1380, 0, 540, 70));
  for (int i = 0; i < 9; ++i) {
    const qreal x = 1420 + i * 58;
    const int alpha = 10 + i * 4;
    QPainterPath band;
    band.moveTo(x, 70);
    band.lineTo(x + 40, 0);
    band.lineTo(x + 40 + 18 + i * 2, 0);
    band.lineTo(x + 18 + i * 2, 70);
    band.closeSubpath();
    p.fillPath(band, QColor(255, 255, 255, alpha));
  }
  return img;
}

QImage StatusBackground() {
  QImage img = Canvas(1024, 30);
  QPainter p(&img);
  QLinearGradient g(0, 0, 0, 30);
  g.setColorAt(0, QColor(0xF6, 0xF8, 0xFA));
  g.setColorAt(1, QColor(0xE6, 0xEB, 0xF0));
  p.fillRect(img.rect(), g);
  p.fillRect(QRect(0, 0, 1024, 1), QColor(0xCC, 0xD4, 0xDC));
  p.fillRect(QRect(0, 1, 1024, 1), QColor(255, 255, 255, 200));
  // The right end fades out, so a wider bar runs on into the board colour without a seam.
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  QLinearGradient fade(864, 0, 1024, 0);
  fade.setColorAt(0, QColor(0, 0, 0, 255));
  fade.setColorAt(1, QColor(0, 0, 0, 0));
  p.fillRect(img.rect(), fade);
  return img;
}

// --- the program icon: a light tile with a blue sound wave and a red recording dot

QImage AppIcon(int size) {
  QImage img = Canvas(size, size);
  QPainter p(&img);
  Smooth(p);
  const qreal s = size / 48.0;
  p.scale(s, s);
  // Shadow, tile, rim.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 40));
  p.drawRoundedRect(QRectF(3, 4, 42, 42), 10, 10);
  QLinearGradient tile(0, 2, 0, 46);
  tile.setColorAt(0, Qt::white);
  tile.setColorAt(1, QColor(0xDD, 0xEA, 0xF7));
  p.setBrush(tile);
  p.setPen(QPen(QColor(0xB8, 0xCF, 0xE8), size <= 16 ? 2.0 : 1.0));
  p.drawRoundedRect(QRectF(3, 2, 42, 42), 10, 10);
  // Sound wave bars.
  const qreal heights[] = {10, 20, 28, 18, 12};
  const int bars = size <= 16 ? 3 : 5;
  const qreal barW = size <= 16 ? 7 : 4.5, gap = size <= 16 ? 4 : 3;
  const qreal total = bars * barW + (bars - 1) * gap;
  qreal x = 24 - total / 2;
  QLinearGradient bar(0, 8, 0, 38);
  bar.setColorAt(0, BlueLight);
  bar.setColorAt(1, BlueDark);
  p.setPen(Qt::NoPen);
  p.setBrush(bar);
  for (int i = 0; i < bars; ++i) {
    const qreal h = size <= 16 ? heights[i + 1] + 4 : heights[i];
    p.drawRoundedRect(QRectF(x, 23 - h / 2, barW, h), barW / 2, barW / 2);
    x += barW + gap;
  }
  if (size > 16) {
    // The recording dot.
    QRadialGradient dot(QPointF(37, 35), 7, QPointF(35.5, 33.5));
    dot.setColorAt(0, QColor(0xFF, 0x8A, 0x80));
    dot.setColorAt(1, Red);
    p.setBrush(dot);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(QPointF(37, 35), 6.5, 6.5);
  }
  return img;
}

// --- agents: one silhouette; grey offline, blue online, blue with a headset in a call

void Person(QPainter& p, const QColor& top, const QColor& bottom) {
  QLinearGradient g(0, 6, 0, 46);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(24, 16), 9, 9.5);
  QPainterPath body;
  body.moveTo(7, 45);
  body.cubicTo(7, 33, 14, 27.5, 24, 27.5);
  body.cubicTo(34, 27.5, 41, 33, 41, 45);
  body.closeSubpath();
  p.drawPath(body);
  // A light rim on the head for depth.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 70), 1.2));
  p.drawArc(QRectF(16.5, 8, 15, 15), 40 * 16, 100 * 16);
}

void Badge(QPainter& p, const QColor& c) {
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(c);
  p.drawEllipse(QPointF(39, 39), 6, 6);
}

QImage Agent(int kind) {
  QImage img = Canvas(48, 48);
  QPainter p(&img);
  Smooth(p);
  if (kind == 0) {
    Person(p, QColor(0xB7, 0xC0, 0xCA), Grey.darker(110));
    return img;
  }
  Person(p, BlueLight, BlueDark);
  if (kind == 1) {
    Badge(p, Green);
    return img;
  }
  // The headset: a band over the head, ear cups and a boom microphone.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Ink, 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(12.5, 4.5, 23, 23), 15 * 16, 150 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(Ink);
  p.drawRoundedRect(QRectF(11, 13, 5.5, 9), 2.5, 2.5);
  p.drawRoundedRect(QRectF(31.5, 13, 5.5, 9), 2.5, 2.5);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Ink, 2, Qt::SolidLine, Qt::RoundCap));
  QPainterPath boom;
  boom.moveTo(14, 21);
  boom.quadTo(14, 27, 21, 26.5);
  p.drawPath(boom);
  p.setPen(Qt::NoPen);
  p.setBrush(Ink);
  p.drawEllipse(QPointF(22, 26.3), 2.2, 2.2);
  Badge(p, QColor(0xF5, 0x9E, 0x0B));
  return img;
}

// --- the frame sheet: frames one below the other; the item highlight at y = 264, 22 pixels high

void Frame(QPainter& p, const QRectF& r, const QColor& border, const QColor& fill, qreal radius) {
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

QImage FrameSheet() {
  QImage img = Canvas(300, 462);
  QPainter p(&img);
  Smooth(p);
  // A bubble, a panel, a pressed panel, a separator strip: frames for other uses.
  Frame(p, QRectF(0, 0, 300, 80), QColor(0xC4, 0xCE, 0xD8), QColor(255, 255, 255, 235), 8);
  Frame(p, QRectF(0, 88, 300, 80), QColor(0xD5, 0xDB, 0xE1), QColor(0xF4, 0xF6, 0xF8), 5);
  Frame(p, QRectF(0, 176, 300, 80), QColor(0x9E, 0xB4, 0xCC), QColor(0xE2, 0xEC, 0xF6), 5);
  // The item highlight: a blue rim and a faint blue tint inside, even along each edge so it tiles.
  const QRectF hl(0, 264, 300, 22);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2F, 0x7F, 0xD6, 30));
  p.drawRoundedRect(hl.adjusted(1, 1, -1, -1), 5, 5);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x4A, 0x90, 0xE2), 1));
  p.drawRoundedRect(hl.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.setPen(QPen(QColor(255, 255, 255, 150), 1));
  p.drawRoundedRect(hl.adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
  // Lighter and darker highlights below it.
  Frame(p, QRectF(0, 294, 300, 22), QColor(0xA9, 0xCB, 0xF0), QColor(0x2F, 0x7F, 0xD6, 14), 6);
  Frame(p, QRectF(0, 324, 300, 22), QColor(0x2A, 0x6D, 0xB8), QColor(0x2F, 0x7F, 0xD6, 60), 6);
  Frame(p, QRectF(0, 354, 300, 100), QColor(0xC4, 0xCE, 0xD8), QColor(0xFF, 0xFB, 0xE6), 8);
  return img;
}

// --- the agent item's drop-down button: 31 x 14 frames

QImage DropDown() {
  QImage img = Canvas(31, 70);
  QPainter p(&img);
  Smooth(p);
  for (int frame = 0; frame < 5; ++frame) {
    const QRectF f(0, frame * 14, 31, 14);
    QColor border(0xC3, 0xCD, 0xD7), top(0xFF, 0xFF, 0xFF), bottom(0xEC, 0xF0, 0xF4), arrow(0x5A, 0x66, 0x72);
    if (frame == 1)
      border = QColor(0x7D, 0xB3, 0xEA), top = QColor(0xF2, 0xF8, 0xFE), bottom = QColor(0xDC, 0xEC, 0xFB),
      arrow = Blue;
    if (frame == 2)
      border = QColor(0x4A, 0x90, 0xE2), top = QColor(0xCC, 0xE1, 0xF7), bottom = QColor(0xDD, 0xEB, 0xFA),
      arrow = BlueDark;
    if (frame == 3) arrow = QColor(0xB5, 0xBD, 0xC6);
    QLinearGradient g(f.topLeft(), f.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(border, 1));
    p.setBrush(g);
    p.drawRoundedRect(f.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    const QPointF m = f.center() + QPointF(0, frame == 2 ? 1.0 : 0.5);
    p.setPen(QPen(arrow, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({m + QPointF(-3.5, -2), m + QPointF(0, 1.5), m + QPointF(3.5, -2)}));
  }
  return img;
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: zelk_drawimages OUTDIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const std::pair<int, std::function<QImage()>> images[] = {
      {101, [] { return CaptionButton(Glyph::Close); }},
      {102, [] { return CaptionButton(Glyph::Minimize); }},
      {132, [] { return CaptionButton(Glyph::Maximize); }},
      {125, [] { return CaptionButton(Glyph::Menu); }},
      {103, CaptionBackground},
      {105, StatusBackground},
      {106, [] { return AppIcon(48); }},
      {108, [] { return AppIcon(16); }},
      {140, [] { return Agent(0); }},
      {141, [] { return Agent(1); }},
      {142, [] { return Agent(2); }},
      {143, FrameSheet},
      {145, DropDown},
  };
  int failed = 0;
  for (const auto& [number, draw] : images) {
    const QString path = out.filePath(QStringLiteral("%1.png").arg(number));
    if (!draw().convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
