// Window chrome: image cache, image buttons, caption bar, status bar, framed window, dragging and
// what assistive technology sees of them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include "ImageCacheU.h"
#include "RichText.h"
#include "shrControls.h"
#include "uBaseForm.h"
#include "uControls.h"

namespace {
// A target window that records the commands it is sent.
class TCommandSink : public QWidget {
 public:
  // Records each window command sent as a TMainCommandEvent and returns true so the event counts
  // as handled. Every other event goes on to QWidget as usual.
  bool event(QEvent* e) override {
    if (e->type() == TMainCommandEvent::EventType) {
      Commands.push_back(static_cast<TMainCommandEvent*>(e)->Command);
      return true;
    }
    return QWidget::event(e);
  }
  // Commands in the order they arrived. The tests compare the whole vector, so both order and
  // count matter.
  std::vector<int> Commands;
};

// A secondary window in the compact look.
class TCompactForm : public TBaseForm {
 public:
  // FormCreate is called after resize, so the form builds its bars at 400 x 300. The compact test
  // relies on this when it expects the close button at 400 - 44.
  TCompactForm() {
    resize(400, 300);
    FormCreate();
  }

 protected:
  // Overriding this hook switches the caption to the compact look: 30 pixels high with the title
  // at (35, 6). A plain TBaseForm instead has a 70-pixel caption with the title at (70, 20).
  void ApplyCaptionLook() override { UseCompactCaption(); }
};

// Returns true when any pixel differs from the top-left one. An image of a single colour returns
// false however large it is, so a blank image fails the check.
bool DistinctColours(const QImage& img) {
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != first) return true;
  return false;
}
}  // namespace

// Each case gives an image number with its expected width and height. Every known image must also
// have an alpha channel and show more than one colour.
TEST(ImageCache, EveryImageAtItsSizeAndAPlaceholderForAMissingOne) {
  struct TCase {
    std::uint32_t number;
    int w, h;
  };
  const TCase cases[] = {
      {101, 42, 90},   {102, 42, 90},   {132, 42, 90}, {125, 42, 90}, {103, 1920, 80},
      {105, 1024, 30}, {106, 48, 48},   {108, 16, 16}, {140, 48, 48}, {141, 48, 48},
      {142, 48, 48},   {143, 300, 462}, {145, 31, 70},
  };
  TImageCache& cache = ImageCache();
  for (const TCase& c : cases) {
    EXPECT_EQ(cache.ImageWidth(c.number), c.w) << c.number;
    EXPECT_EQ(cache.ImageHeight(c.number), c.h) << c.number;
    EXPECT_TRUE(cache.Image(c.number).hasAlphaChannel()) << c.number;
    EXPECT_TRUE(DistinctColours(cache.Image(c.number))) << c.number;
  }
  // A missing number: 0 x 0, and a draw paints the hatched placeholder (100 x 20 without a size).
  EXPECT_EQ(cache.ImageWidth(999), 0);
  EXPECT_EQ(cache.ImageHeight(999), 0);
  // The canvas is larger than the 100 x 20 placeholder, so any dark pixel drawn outside that area
  // is caught by the check below.
  QImage canvas(120, 40, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  {
    QPainter p(&canvas);
    // No size is given here, so the placeholder takes its default 100 x 20.
    cache.Draw(p, 999, 0, 0);
  }
  int dark = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      if (qGray(canvas.pixel(x, y)) < 100) {
        ++dark;
        EXPECT_TRUE(x < 100 && y < 20) << x << "," << y;
      }
  // More than 100 dark pixels shows that the hatching was drawn, not just a stray line.
  EXPECT_GT(dark, 100);
  // A button on a missing image is 0 x 0 and never hot.
  TShrStaticBitmapButton missing(999);
  EXPECT_TRUE(missing.Bounds().isEmpty());
}

TEST(ImageCache, DrawBlendsWithOpacityAndFramesKeepTheirCorners) {
  TImageCache& cache = ImageCache();
  const QColor bg(10, 200, 10);
  // Draws the image over a plain green background at the given opacity and samples one pixel. This
  // lets the three opacities be compared at the same place.
  auto drawn = [&](int opacity) {
    QImage canvas(48, 48, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(bg);
    QPainter p(&canvas);
    // Only the final argument, the opacity on a 0 to 255 scale, differs between the three calls.
    cache.Draw(p, imgAgentOnline, 0, 0, -1, -1, 0, 0, -1, -1, opacity);
    p.end();
    return canvas.pixelColor(24, 36);  // inside the body
  };
  const QColor full = drawn(255), half = drawn(128), none = drawn(0);
  EXPECT_EQ(none, bg);
  // At 128 of 255 the green channel should sit about halfway between the full draw and the
  // background. The tolerance of 6 allows for rounding in the blend.
  EXPECT_NEAR(half.green(), (full.green() + bg.green()) / 2, 6);
  EXPECT_NE(full, bg);

  // The nine-part highlight frame over an item: the corners as in the sheet, the centre tinted.
  QImage canvas(400, 65, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::white);
  {
    QPainter p(&canvas);
    // The 9, 8, 9, 8 arguments set the corner size. The top-left 9 x 8 of the canvas must match
    // the piece of the sheet copied below from y 264.
    cache.DrawFrame(p, canvas.rect(), imgFrameSheet, 9, 8, 9, 8, 264, 22);
  }
  const QImage& sheet = cache.Image(imgFrameSheet);
  QImage expectCorner(9, 8, QImage::Format_ARGB32_Premultiplied);
  expectCorner.fill(Qt::white);
  {
    QPainter p(&expectCorner);
    // The expected corner is drawn on white, like the canvas, so semi-transparent corner pixels
    // blend the same way in both images.
    p.drawImage(0, 0, sheet, 0, 264, 9, 8);
  }
  EXPECT_EQ(canvas.copy(0, 0, 9, 8), expectCorner);
  // The centre of the 400 x 65 frame must be tinted, not left white.
  EXPECT_NE(canvas.pixelColor(200, 32), QColor(Qt::white));
}

TEST(Chrome, CaptionButtonPositionsFollowTheVisibleButtons) {
  TCommandSink target;
  TCaptionBar bar(nullptr, &target);
  bar.resize(800, TCaptionBar::NormalHeight);
  bar.show();
  // r is the bar width, and every button position below is measured from it.
  const int r = 800;
  // A secondary window: close and minimise only.
  EXPECT_EQ(bar.CloseButton()->Bounds(), QRect(r - 44, 0, 42, 18));
  EXPECT_EQ(bar.MinimizeButton()->Bounds().topLeft(), QPoint(r - 86, 0));
  EXPECT_FALSE(bar.MaximizeButton()->Visible());
  EXPECT_FALSE(bar.MenuButton()->Visible());
  // A hidden button still gets a place: the menu button lies 44 to the left of the minimise
  // button, r - 86 - 44 = r - 130.
  EXPECT_EQ(bar.MenuButton()->Bounds().left(), r - 130);
  // The main window: all four.
  bar.SetMaximizeVisible(true);
  bar.SetMenuVisible(true);
  // With maximise shown, it takes r - 86. That pushes minimise to r - 128 and the menu to r - 172,
  // each one left of the one before.
  EXPECT_EQ(bar.CloseButton()->Bounds().left(), r - 44);
  EXPECT_EQ(bar.MaximizeButton()->Bounds().left(), r - 86);
  EXPECT_EQ(bar.MinimizeButton()->Bounds().left(), r - 128);
  EXPECT_EQ(bar.MenuButton()->Bounds().left(), r - 172);
  // A resize lays them out again.
  bar.resize(500, TCaptionBar::NormalHeight);
  // 500 - 44 = 456: the layout follows the new width with no explicit relayout call.
  EXPECT_EQ(bar.CloseButton()->Bounds().left(), 456);
  // The hints are the fixed caption-button labels. The accessibility test finds the buttons by
  // these same names.
  EXPECT_EQ(bar.CloseButton()->Hint(), QStringLiteral("关闭"));
  EXPECT_EQ(bar.MaximizeButton()->Hint(), QStringLiteral("最大化"));
  EXPECT_EQ(bar.MinimizeButton()->Hint(), QStringLiteral("最小化"));
  EXPECT_EQ(bar.MenuButton()->Hint(), QStringLiteral("菜单"));
}

TEST(Chrome, CaptionButtonsSendTheirCommands) {
  TCommandSink target;
  target.resize(600, 400);
  TCaptionBar bar(nullptr, &target);
  bar.resize(600, TCaptionBar::NormalHeight);
  bar.SetMaximizeVisible(true);
  bar.SetMenuVisible(true);
  int menus = 0;
  // The menu button calls this callback instead of sending a command, so it adds nothing to
  // Commands.
  bar.OnMenu = [&](TCaptionBar*) { ++menus; };

  bar.ClickElement(bar.CloseButton());
  bar.ClickElement(bar.MinimizeButton());
  // This first maximise click happens while the target is not maximised and sends SC_MAXIMIZE.
  // After showMaximized, the same button sends SC_RESTORE.
  bar.ClickElement(bar.MaximizeButton());
  target.showMaximized();
  bar.ClickElement(bar.MaximizeButton());
  bar.ClickElement(bar.MenuButton());
  EXPECT_EQ(target.Commands, (std::vector<int>{SC_CLOSE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}));
  EXPECT_EQ(menus, 1);
}

TEST(Chrome, ButtonFrameFollowsState) {
  TShrStaticBitmapButton button(imgCloseButton);
  EXPECT_EQ(button.Bounds().size(), QSize(42, 18));
  // The array is indexed by state, which relies on hsNormal, hsHot and hsPressed being 0, 1 and 2.
  // So frame 0 is normal, 1 is hot and 2 is pressed.
  const int expected[] = {0, 1, 2};
  for (int state : {hsNormal, hsHot, hsPressed}) {
    button.SetState(state);
    EXPECT_EQ(button.CurrentFrame(), expected[state]);
  }
  TShrStaticBitmapButton drop(imgItemDropDown);
  // The drop-down image gives a 31 x 14 button, so a button's size follows its image.
  EXPECT_EQ(drop.Bounds().size(), QSize(31, 14));
}

TEST(Chrome, StatusTextOrTheWebSiteLink) {
  TMyStatusBar bar(nullptr);
  bar.resize(600, TMyStatusBar::DefaultHeight);
  bar.show();
  // The left text starts at (5, 10) and spans 580 of the 600 pixels. The right text starts at x
  // 440.
  EXPECT_EQ(bar.LeftText()->Bounds().topLeft(), QPoint(5, 10));
  EXPECT_EQ(bar.LeftText()->Width(), 580);
  EXPECT_EQ(bar.RightText()->Bounds().left(), 440);
  struct TCase {
    QString status;
    QString shown;
    int links;
  };
  // An empty status shows the web-site address as a single link. A non-empty status replaces it
  // with plain text and no link, and emptying it again brings the link back.
  const TCase cases[] = {
      {"", TMyStatusBar::WebSiteAddress, 1},
      {"服务运行中...监听IP地址:10.0.0.5", "服务运行中...监听IP地址:10.0.0.5", 0},
      {"", TMyStatusBar::WebSiteAddress, 1},
  };
  for (const TCase& c : cases) {
    bar.SetStatusText(c.status);
    EXPECT_EQ(bar.StatusText(), c.status);
    EXPECT_EQ(bar.LeftText()->PlainText(), c.shown);
    EXPECT_EQ(bar.LeftText()->LinkCount(), c.links);
  }
  // After the last case the link is shown again, and its target begins with the "tarnix?url:"
  // prefix.
  EXPECT_TRUE(bar.LeftText()->LinkTarget(0).startsWith("tarnix?url:"));
  EXPECT_TRUE(bar.RightText()->PlainText().isEmpty());
}

TEST(Chrome, FramedWindowLooksAndRegion) {
  auto* normal = new TBaseForm;
  normal->resize(500, 400);
  normal->FormCreate();
  normal->show();
  EXPECT_TRUE(normal->windowFlags() & Qt::FramelessWindowHint);
  // The caption starts one pixel above the form (y = -1) and is 70 pixels high. The status bar
  // takes the bottom 30 pixels, so it starts at 400 - 30 = 370.
  EXPECT_EQ(normal->CaptionBar()->geometry(), QRect(0, -1, 500, 70));
  EXPECT_FALSE(normal->CaptionBar()->Compact());
  EXPECT_EQ(normal->CaptionBar()->Title(), QStringLiteral("ZelkServer 录音服务器"));
  EXPECT_EQ(normal->windowTitle(), normal->CaptionBar()->Title());
  EXPECT_EQ(normal->StatusBar()->geometry(), QRect(0, 370, 500, 30));
  EXPECT_EQ(normal->CaptionBar()->TitleRect().topLeft(), QPoint(70, 20));
  // The rounded region is the one of the size at creation, also after a resize.
  const QRegion region = normal->mask();
  EXPECT_EQ(region.boundingRect(), QRect(0, 0, 500, 400));
  // The top-left corner lies outside the rounded region, while the centre lies inside it.
  EXPECT_FALSE(region.contains(QPoint(0, 0)));
  EXPECT_TRUE(region.contains(QPoint(250, 200)));
  normal->resize(700, 600);
  // The mask is not rebuilt on resize. The status bar, by contrast, does follow the new height and
  // moves to 600 - 30 = 570.
  EXPECT_EQ(normal->mask(), region);
  EXPECT_EQ(normal->StatusBar()->geometry(), QRect(0, 570, 700, 30));
  delete normal;

  TCompactForm compact;
  EXPECT_TRUE(compact.CaptionBar()->Compact());
  EXPECT_EQ(compact.CaptionBar()->height(), 30);
  EXPECT_EQ(compact.CaptionBar()->TitleRect().topLeft(), QPoint(35, 6));
  EXPECT_EQ(compact.CaptionBar()->CloseButton()->Bounds().left(), 400 - 44);
}

TEST(Chrome, FramedWindowAnswersWindowCommands) {
  QPointer<TBaseForm> form = new TBaseForm;
  form->resize(300, 200);
  form->show();
  // SC_MAXIMIZE makes the form fill the screen's available area by setting its geometry. It does
  // not put the window into the maximised state.
  TMainCommandEvent maximize(SC_MAXIMIZE);
  QCoreApplication::sendEvent(form, &maximize);
  EXPECT_EQ(form->geometry(), form->screen()->availableGeometry());
  EXPECT_FALSE(form->isMaximized());
  // An unknown command number is ignored and leaves the window shown.
  TMainCommandEvent other(12345);
  QCoreApplication::sendEvent(form, &other);
  EXPECT_TRUE(form->isVisible());
  TMainCommandEvent close(SC_CLOSE);
  QCoreApplication::sendEvent(form, &close);
  EXPECT_FALSE(form->isVisible());
  // Closing schedules deletion. Delivering the DeferredDelete events lets the QPointer see that
  // the form is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());  // a closed framed window frees itself
}

TEST(Chrome, EitherBarDragsTheWindow) {
  TBaseForm form;
  form.resize(400, 300);
  form.move(100, 100);
  form.show();
  // The same drag runs on both bars. Each is a THyperlinkControl, so one loop covers them.
  for (THyperlinkControl* bar : {static_cast<THyperlinkControl*>(form.CaptionBar()),
                                 static_cast<THyperlinkControl*>(form.StatusBar())}) {
    const QPoint start = form.pos();
    // The drag presses at (150, 15), moves 30 right and 20 down, and releases there. The form must
    // end up moved by (30, 20) from where it started.
    const QPoint at(150, 15);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    // This move event is built by hand with Qt::LeftButton held, which is what makes the bar treat
    // it as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(30, 20)),
                     bar->mapToGlobal(QPointF(at + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at + QPoint(30, 20));
    // The offscreen platform cannot move windows itself: the bar moves it by hand.
    EXPECT_FALSE(static_cast<TMainBoard*>(bar)->SystemMoveUsed());
    EXPECT_EQ(form.pos(), start + QPoint(30, 20)) << bar->metaObject()->className();
  }
}

TEST(ChromeAccessibility, ScreenReaderFindsAndPressesTheCaptionButtons) {
  QPointer<TBaseForm> form = new TBaseForm;
  form->resize(500, 300);
  form->show();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.data());
  ASSERT_NE(window, nullptr);
  // Walk the tree down from the window, collecting named buttons.
  std::map<QString, QAccessibleInterface*> buttons;
  QAccessibleInterface* statusLink = nullptr;
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
    // The depth cap stops a cycle in the tree from recursing forever. Each child's indexOfChild
    // must return the index it was fetched by.
    ASSERT_LT(depth, 10);
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(node->indexOfChild(child), i);
      if (child->role() == QAccessible::Button) buttons[child->text(QAccessible::Name)] = child;
      if (child->role() == QAccessible::Link) statusLink = child;
      walk(child, depth + 1);
    }
  };
  walk(window, 0);
  ASSERT_TRUE(buttons.count(QStringLiteral("关闭")));
  ASSERT_TRUE(buttons.count(QStringLiteral("最小化")));
  // Hidden buttons are not offered.
  EXPECT_FALSE(buttons.count(QStringLiteral("最大化")));
  EXPECT_FALSE(buttons.count(QStringLiteral("菜单")));
  ASSERT_NE(statusLink, nullptr);
  EXPECT_EQ(statusLink->text(QAccessible::Name), TMyStatusBar::WebSiteAddress);

  QAccessibleInterface* close = buttons[QStringLiteral("关闭")];
  EXPECT_FALSE(close->state().disabled);
  EXPECT_FALSE(close->state().invisible);
  const QRect r = close->rect();
  EXPECT_EQ(r.size(), QSize(42, 18));
  // The accessible rect is in screen coordinates, so it is compared with the caption bar's local
  // position mapped to global.
  EXPECT_EQ(r.topLeft(), form->CaptionBar()->mapToGlobal(QPoint(500 - 44, 0)));
  // childAt is asked twice. The window's child at the point is the caption bar, and the caption
  // bar's child at the same point must be the close button.
  EXPECT_EQ(window->childAt(r.center().x(), r.center().y())->childAt(r.center().x(), r.center().y()), close);
  QAccessibleActionInterface* action = close->actionInterface();
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // Pressing through the accessibility action closes the form just as a click does. The form then
  // frees itself, as in the command test.
  action->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(form->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

