#pragma once
// Pictures for the gallery. A window family adds its pictures from its own source file:
//
//   #include "Gallery.h"
//   ZELK_GALLERY_PAGE(agents) {          // the family's name: a C++ identifier
//     TAgentWindow w;  ...demonstration data...
//     gallery.Save("agents-window", &w);  // OUTDIR/agents-window.png
//   }
//
// Save(name, widget) shows the widget offscreen, lets it settle and grabs it; Save(name, image)
// writes an image as it is. Names are file names without ".png"; pages run in name order.
#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class TGallery {
 public:
  using TPage = std::function<void(TGallery&)>;

  explicit TGallery(const QDir& out) : FOut(out) {}
  bool Save(const QString& name, QWidget* widget);
  bool Save(const QString& name, const QImage& image);
  // Lets queued events (layouts, refreshes, deferred deletes) run.
  static void Settle();

  const QStringList& Written() const { return FWritten; }
  const QStringList& Failed() const { return FFailed; }

  static bool Register(const char* family, TPage page);
  static int RunAll(TGallery& gallery);

 private:
  QDir FOut;
  QStringList FWritten;
  QStringList FFailed;
};

#define ZELK_GALLERY_PAGE(family)                                                                   \
  static void GalleryPage_##family(TGallery& gallery);                                              \
  static const bool GalleryRegistered_##family = TGallery::Register(#family, GalleryPage_##family); \
  static void GalleryPage_##family(TGallery& gallery)
