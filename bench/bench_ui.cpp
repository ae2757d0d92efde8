// Element controls: re-sorting 2,000 elements with RefreshAll, painting a 1280 x 800 window full of
// elements, and drawing a 100 x 100 image with opacity against a plain QPainter::drawImage.
//   build/bench/bench_ui            full run (medians of many rounds)
//   build/bench/bench_ui --smoke    a few rounds, no figures worth keeping
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QStaticText>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

#include "HyperlinkControl.h"
#include "ImageCacheU.h"
#include "RichText.h"
#include "shrControls.h"

namespace {
class TKeyed : public THyperlink {
 public:
  explicit TKeyed(int key) : Key(key) {}
  bool GoesAfter(const TBaseHyperlink* other) const override {
    auto* o = dynamic_cast<const TKeyed*>(other);
    return o ? Key > o->Key : THyperlink::GoesAfter(other);
  }
  int Key;
};

// A cell of the painted window: an icon and a short text.
// Its text is laid out once (QStaticText), as an element that paints often should do.
class TCell : public THyperlink {
 public:
  explicit TCell(int n) : FText(QStringLiteral("客席 %1").arg(n)) {
    SetFlag(hfClickable, true);
    FText.setTextFormat(Qt::PlainText);
    FText.setPerformanceHint(QStaticText::AggressiveCaching);
  }
  void Paint(QPainter& p) override {
    const QRect r = Bounds();
    ImageCache().Draw(p, imgAppIconSmall, r.left() + 2, r.top() + 2);
    p.setPen(QColor(51, 51, 51));
    p.drawStaticText(QPoint(r.left() + 21, r.top() + 3), FText);
  }

 private:
  QStaticText FText;
};

// A list row as the agent panel draws one: icon, name, a detail line.
class TRow : public THyperlink {
 public:
  explicit TRow(int n)
      : FName(QStringLiteral("agent%1").arg(n)),
        FLine(QStringLiteral("在线时长:00:12:07  通话次数:5    未通次数:1   通话时长:  00:03:20")) {
    SetFlag(hfClickable, true);
    FName.setTextFormat(Qt::PlainText);
    FLine.setTextFormat(Qt::PlainText);
  }
  void Paint(QPainter& p) override {
    const QRect r = Bounds();
    ImageCache().Draw(p, imgAgentOnline, r.left() + 5, r.top() + 5);
    p.setPen(QColor(0, 0, 255));
    p.drawStaticText(QPoint(r.left() + 63, r.top() + 3), FName);
    p.setPen(QColor(128, 128, 128));
    p.drawStaticText(QPoint(r.left() + 63, r.top() + 38), FLine);
  }

 private:
  QStaticText FName, FLine;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double TimeMs(F&& f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.nsecsElapsed() / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
  const int rounds = smoke ? 3 : 41;
  std::mt19937 rng(11);

  // 1. RefreshAll re-sorting 2,000 elements after every key changed.
  {
    THyperlinkControl control;
    std::vector<TKeyed*> items;
    for (int i = 0; i < 2000; ++i) {
      items.push_back(new TKeyed(int(rng() % 100000)));
      control.Root()->InsertChild(items.back());
    }
    std::vector<double> shuffled, reversed, sortBase;
    for (int r = 0; r < rounds; ++r) {
      for (auto* e : items) e->Key = int(rng() % 100000);
      shuffled.push_back(TimeMs([&] { control.RefreshAll(); }));
      for (auto* e : items) e->Key = -e->Key;
      reversed.push_back(TimeMs([&] { control.RefreshAll(); }));
      // Baseline: a stable sort of 2000 separate keyed elements through the same virtual predicate.
      std::vector<std::unique_ptr<TKeyed>> loose;
      for (int i = 0; i < 2000; ++i) loose.push_back(std::make_unique<TKeyed>(int(rng() % 100000)));
      sortBase.push_back(TimeMs([&] {
        std::stable_sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) {
          return !a->GoesAfter(b.get()) && b->GoesAfter(a.get());
        });
      }));
    }
    int prev = INT_MIN;
    bool sorted = true;
    for (TBaseHyperlink* e = control.Root()->FirstChild(); e; e = e->Next()) {
      sorted = sorted && static_cast<TKeyed*>(e)->Key >= prev;
      prev = static_cast<TKeyed*>(e)->Key;
    }
    std::printf("RefreshAll, 2000 elements, every key new (random): median %.3f ms\n", Median(shuffled));
    std::printf("RefreshAll, 2000 elements, order reversed:        median %.3f ms\n", Median(reversed));
    std::printf("  baseline std::stable_sort of 2000 elements:       median %.3f ms (sorted after: %s)\n",
                Median(sortBase), sorted ? "yes" : "NO");
  }

  // 2. Painting a full 1280 x 800 window of elements.
  {
    THyperlinkControl control;
    control.resize(1280, 800);
    control.Color = SharedBackgroundColor;
    for (int i = 0; i < 2000; ++i) {
      auto* cell = new TCell(i);
      cell->SetBounds((i % 40) * 32 * 1, (i / 40) * 20, 32, 20);
      control.Root()->InsertChild(cell);
    }
    control.UpdateLayout();
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paint;
    for (int r = 0; r < rounds; ++r) {
      paint.push_back(TimeMs([&] {
        QPainter p(&frame);
        control.BufferedPaint(p, QRect(0, 0, 1280, 800));
      }));
    }
    std::printf("Paint 1280x800, 2000 elements (1600 in view, icon + text each): median %.3f ms\n", Median(paint));
  }
  {
    // A list of 2000 rows of 65 pixels in a scrolled container: 13 in view.
    THyperlinkControl control;
    control.resize(1280, 800);
    auto* list = new THyperlinkContainer;
    list->HasScrollBar = true;
    control.Root()->InsertChild(list);
    list->SetBounds(0, 0, 1280, 800);
    for (int i = 0; i < 2000; ++i) {
      auto* row = new TRow(i);
      row->SetBounds(0, i * 65, 1270, 65);
      list->InsertChild(row);
    }
    list->SetContentHeight(2000 * 65);
    list->SetScrollPos(500 * 65);
    QImage frame(1280, 800, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> paint;
    for (int r = 0; r < rounds; ++r) {
      paint.push_back(TimeMs([&] {
        QPainter p(&frame);
        control.BufferedPaint(p, QRect(0, 0, 1280, 800));
      }));
    }
    std::printf("Paint 1280x800, list of 2000 rows of 65 px (13 in view): median %.3f ms\n", Median(paint));
  }

  // 3. Draw 100 x 100 with opacity against QPainter::drawImage.
  {
    TImageCache& cache = ImageCache();
    const QImage& sheet = cache.Image(imgFrameSheet);
    QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    const int n = smoke ? 200 : 20000;
    std::vector<double> ours, plain;
    for (int r = 0; r < rounds; ++r) {
      QPainter p(&target);
      plain.push_back(TimeMs([&] {
        for (int i = 0; i < n; ++i) p.drawImage(QPoint(i % 300, 10), sheet, QRect(0, 0, 100, 100));
      }));
      ours.push_back(TimeMs([&] {
        for (int i = 0; i < n; ++i) cache.Draw(p, imgFrameSheet, i % 300, 10, 100, 100, 0, 0, 100, 100, 180);
      }));
    }
    const double a = Median(ours) * 1000 / n, b = Median(plain) * 1000 / n;
    std::printf("Draw 100x100 opacity 180: %.3f us; QPainter::drawImage: %.3f us; ratio %.2f\n", a, b, a / b);
  }
  return 0;
}
