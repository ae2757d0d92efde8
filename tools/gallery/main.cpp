// Renders every registered picture into OUTDIR. With --check, each written PNG is read back and
// must be a real picture: not empty and not one flat colour.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QWidget>

#include <cstdio>
#include <map>

#include "../../tests/common/TestIsolation.h"
#include "Gallery.h"

namespace {
// A function-local static exists before any other file's static initializer calls Register,
// whatever the order. The map keeps pages sorted by family, and a repeated family replaces the
// earlier page.
std::map<QString, TGallery::TPage>& Pages() {
  static std::map<QString, TGallery::TPage> pages;
  return pages;
}

// Reads scan lines as QRgb, so it needs a 32-bit image with at least one pixel. The caller
// converts the image and checks its size first.
bool OneFlatColour(const QImage& img) {
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if (line[x] != first) return false;
  }
  return true;
}
}  // namespace

bool TGallery::Register(const char* family, TPage page) {
  Pages()[QString::fromLatin1(family)] = std::move(page);
  // Returns true so registration can initialize a static bool at namespace scope.
  return true;
}

// Three rounds, because handling one batch can post more. The explicit DeferredDelete pass makes
// pending deleteLater calls run.
void TGallery::Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

bool TGallery::Save(const QString& name, const QImage& image) {
  const QString path = FOut.filePath(name + QStringLiteral(".png"));
  // A null image or a failed write records the name, not the path, in Failed.
  if (image.isNull() || !image.save(path, "PNG")) {
    FFailed << name;
    std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  FWritten << path;
  return true;
}

bool TGallery::Save(const QString& name, QWidget* widget) {
  // Showing first lets layout and polish run before the grab.
  widget->show();
  Settle();
  return Save(name, widget->grab().toImage());
}

int TGallery::RunAll(TGallery& gallery) {
  for (auto& [family, page] : Pages()) {
    std::fprintf(stderr, "gallery: %s\n", qPrintable(family));
    page(gallery);
    // Settling between pages lets one page's leftover events and deletes run before the next page
    // starts.
    Settle();
  }
  return int(gallery.Written().size());
}

int main(int argc, char** argv) {
  TTestIsolation isolation;  // never the user's documents, database or lock
  // Must be set before QApplication is built; a platform chosen by the user is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const bool check = args.removeAll(QStringLiteral("--check")) > 0;
  // Exit code 2 means bad usage, and 1 means a runtime failure.
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: gallery [--check] OUTDIR\n");
    return 2;
  }
  QDir out(args[0]);
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "gallery: cannot create %s\n", qPrintable(args[0]));
    return 1;
  }
  TGallery gallery(out);
  const int written = TGallery::RunAll(gallery);
  // Failed saves count as failures even without --check.
  int bad = int(gallery.Failed().size());
  if (check) {
    for (const QString& path : gallery.Written()) {
      const QImage img(path);
      if (QFile(path).size() == 0 || img.isNull() || img.width() == 0 || img.height() == 0) {
        std::fprintf(stderr, "gallery: %s is empty\n", qPrintable(path));
        ++bad;
      } else if (OneFlatColour(img.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "gallery: %s is one flat colour\n", qPrintable(path));
        ++bad;
      }
    }
    // Under --check, a run that wrote nothing is also a failure.
    if (written == 0) ++bad;
  }
  std::printf("gallery: %d pictures in %s%s\n", written, qPrintable(out.absolutePath()),
              bad ? " (with failures)" : "");
  return bad ? 1 : 0;
}
