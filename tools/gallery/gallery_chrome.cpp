// The window chrome: framed windows in both looks, the caption bar and its buttons, the status bar
// with text and with the link, every image at 1:1 and 4:1, the placeholder of a missing image.
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Gallery.h"
#include "ImageCacheU.h"
#include "RichText.h"
#include "shrControls.h"
#include "uBaseForm.h"
#include "uControls.h"

namespace {
// Its constructor calls FormCreate itself, after building the layout. Because the call happens
// inside this constructor, the three overridden hooks below resolve to this class.
class TCompactDemo : public TBaseForm {
 public:
  TCompactDemo() {
    resize(460, 320);
    auto* layout = new QVBoxLayout(ClientArea());
    layout->addWidget(new QLabel(QStringLiteral("客席账号、设置和关于窗口使用紧凑的标题栏。")));
    layout->addStretch();
    FormCreate();
  }

 protected:
  void ApplyCaptionLook() override { UseCompactCaption(); }
  void ApplySubtitle() override { CaptionBar()->SetSubtitle(QStringLiteral("客席管理")); }
  // Does nothing in place of the base form's status bar step.
  void ApplyStatusBar() override {}
};

// A light checkerboard shows where images are transparent; the caption buttons, white on the blue
// bar, are shown on that blue.
QImage OnChecker(const QImage& img, int scale, bool onCaption = false) {
  // The margin grows with the scale: a 16×16 image at scale 4 gives 64 + 2·16 = 96 pixels a side.
  const int pad = 4 * scale;
  QImage out(img.width() * scale + 2 * pad, img.height() * scale + 2 * pad,
             QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  const int cell = 8;
  // The image is not filled beforehand. The cells cover it completely, and those at the right and
  // bottom edges are clipped. Column plus row parity picks the lighter or darker colour of the
  // pair.
  for (int y = 0; y < out.height(); y += cell)
    for (int x = 0; x < out.width(); x += cell)
      p.fillRect(x, y, cell, cell,
                 onCaption ? (((x / cell + y / cell) % 2) ? QColor(47, 127, 214) : QColor(52, 134, 222))
                           : (((x / cell + y / cell) % 2) ? QColor(236, 238, 241) : QColor(250, 251, 252)));
  // The target rectangle is scale times the image size, so the painter stretches the image to fill
  // it.
  p.drawImage(QRect(pad, pad, img.width() * scale, img.height() * scale), img);
  return out;
}
}  // namespace

ZELK_GALLERY_PAGE(chrome) {
  {
    // FormCreate runs before the status text and the client layout are set.
    auto* form = new TBaseForm;
    form->resize(640, 420);
    form->FormCreate();
    form->StatusBar()->SetStatusText(QStringLiteral("服务运行中...监听IP地址:192.168.1.20"));
    auto* layout = new QVBoxLayout(form->ClientArea());
    layout->addWidget(new QLabel(QStringLiteral("框架窗口：标题栏、状态栏和圆角。")));
    layout->addStretch();
    gallery.Save(QStringLiteral("chrome-framed-normal"), form);
    delete form;
  }
  {
    auto* form = new TCompactDemo;
    gallery.Save(QStringLiteral("chrome-framed-compact"), form);
    delete form;
  }
  {
    QWidget target;
    TCaptionBar bar(nullptr, &target);
    bar.resize(900, TCaptionBar::NormalHeight);
    bar.SetSubtitle(QStringLiteral("录音服务器运行中"));
    bar.SetMaximizeVisible(true);
    bar.SetMenuVisible(true);
    gallery.Save(QStringLiteral("chrome-caption-main"), &bar);
    // Each button in its three states.
    for (auto [state, name] : {std::pair{hsHot, "hot"}, std::pair{hsPressed, "pressed"}}) {
      for (TShrStaticBitmapButton* b :
           {bar.CloseButton(), bar.MaximizeButton(), bar.MinimizeButton(), bar.MenuButton()})
        b->SetState(state);
      gallery.Save(QStringLiteral("chrome-caption-buttons-%1").arg(QLatin1String(name)), &bar);
    }
  }
  {
    // With no status text set yet, this picture shows the link; the text picture follows.
    TMyStatusBar bar(nullptr);
    bar.resize(700, TMyStatusBar::DefaultHeight);
    gallery.Save(QStringLiteral("chrome-statusbar-link"), &bar);
    bar.SetStatusText(QStringLiteral("服务运行中...监听IP地址:192.168.1.20"));
    gallery.Save(QStringLiteral("chrome-statusbar-text"), &bar);
  }
  {
    // The empty agent panel's text, the program's richest mark-up.
    THyperlinkControl board;
    board.resize(360, 60);
    board.Color = QColor(255, 255, 255);
    auto* rt = new TRichText;
    board.Root()->InsertChild(rt);
    rt->SetBounds(10, 10, 340, 0);
    rt->SetText(
        QStringLiteral("<span class=\"MediumHeading\">没有客席账号</span> <a "
                       "href=\"vexlor?action:createuser\">创建账号</a>"));
    gallery.Save(QStringLiteral("chrome-richtext"), &board);
  }
  TImageCache& cache = ImageCache();
  for (std::uint32_t n : {101u, 102u, 132u, 125u, 103u, 105u, 106u, 108u, 140u, 141u, 142u, 143u, 145u}) {
    const QImage& img = cache.Image(n);
    // These four numbers are drawn on the blue caption pair instead of the grey one.
    const bool caption = n == 101 || n == 102 || n == 125 || n == 132;
    gallery.Save(QStringLiteral("image-%1-1x").arg(n), OnChecker(img, 1, caption));
    // A 401-wide image would become 401·4 + 32 = 1636 pixels wide, so anything over 400 gets only
    // the 1:1 picture.
    if (img.width() <= 400) gallery.Save(QStringLiteral("image-%1-4x").arg(n), OnChecker(img, 4, caption));
  }
  {
    QImage img(120, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    // Asks the cache to draw number 999, which is absent from the list above, at (5, 5) on a white
    // 120×30 image.
    cache.Draw(p, 999, 5, 5);
    p.end();
    gallery.Save(QStringLiteral("image-placeholder"), img);
  }
}
