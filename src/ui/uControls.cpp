/*
 * Implements the window chrome: the drag board, the caption bar and the status bar, each an
 * element control whose child elements are inserted into Root(). The board tracks a left-button
 * press and, past the drag distance, moves its window through the platform or by hand. The caption
 * bar turns clicks on its buttons into window command events sent straight to its target, and
 * paints icon, title and subtitle over its background image. The status bar lays out two rich-text
 * elements.
 */
#include "uControls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <memory>

#include "ImageCacheU.h"
#include "RichText.h"
#include "shrControls.h"
#include "uLanguageManager.h"

const QEvent::Type TMainCommandEvent::EventType = QEvent::Type(QEvent::User + 1126);
const QString TMyStatusBar::WebSiteAddress = QStringLiteral("www.zelkserver.example");

// Without a process language manager, one manager built on first use serves every later call.
QString ChromeText(TLangString index) {
  if (LanguageManager) return LanguageManager->GetText(index);
  static const std::unique_ptr<tLanguageManager> fallback = std::make_unique<tLanguageManager>();
  return fallback->GetText(index);
}

// ---------------------------------------------------------------------------------------------
// TMainBoard

TMainBoard::TMainBoard(QWidget* parent) : THyperlinkControl(parent) {
  SetBackgroundStyle(bsSharedBackground);
  SetBackgroundTranslucency(bt100Percent);
  Color = SharedBackgroundColor;
}

TMainBoard::~TMainBoard() {
  // The owned elements leave with the root container.
}

QWidget* TMainBoard::ParentForm() const {
  // Null when the board has no parent widget; otherwise the top-level window of the board.
  return parentWidget() ? window() : nullptr;
}

void TMainBoard::InitContent() {
  update();
}

void TMainBoard::mousePressEvent(QMouseEvent* event) {
  THyperlinkControl::mousePressEvent(event);
  // Only the left button arms a drag; the press point and window position are the origin for a
  // manual move.
  if (event->button() == Qt::LeftButton) {
    FLeftDown = true;
    FDragging = false;
    FSystemMove = false;
    FPressGlobal = event->globalPosition().toPoint();
    if (QWidget* form = ParentForm()) FWindowAtPress = form->pos();
  }
}

void TMainBoard::mouseMoveEvent(QMouseEvent* event) {
  THyperlinkControl::mouseMoveEvent(event);
  // A drag needs the left button both held now and seen pressed on this board.
  if (!(event->buttons() & Qt::LeftButton) || !FLeftDown) return;
  QWidget* form = ParentForm();
  if (!form) return;
  const QPoint global = event->globalPosition().toPoint();
  if (!FDragging) {
    // A small wobble during a click is no drag.
    if ((global - FPressGlobal).manhattanLength() < QApplication::startDragDistance()) return;
    FDragging = true;
    CancelPress();  // a drag that began on a button does not click it
    QWindow* handle = form->windowHandle();
    // When the platform accepts the move it drives the window itself, so later moves of this drag
    // leave the window alone.
    FSystemMove = handle && handle->startSystemMove();
    if (FSystemMove) return;
  }
  // Pressed at (100, 100) with the window at (50, 40), a pointer at (130, 110) puts the window at
  // (80, 50).
  if (!FSystemMove) form->move(FWindowAtPress + (global - FPressGlobal));
}

void TMainBoard::mouseReleaseEvent(QMouseEvent* event) {
  THyperlinkControl::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) {
    FLeftDown = false;
    FDragging = false;
  }
}

// ---------------------------------------------------------------------------------------------
// TCaptionBar

TCaptionBar::TCaptionBar(QWidget* ownerForm, QWidget* target) : TMainBoard(ownerForm), FTarget(target) {
  FTitle = ChromeText(lsAppTitle);
  FClose = new TShrStaticBitmapButton(imgCloseButton);
  FMaximize = new TShrStaticBitmapButton(imgMaximizeButton);
  FMinimize = new TShrStaticBitmapButton(imgMinimizeButton);
  FMenu = new TShrStaticBitmapButton(imgMenuButton);
  // Maximise and menu start hidden; SetMaximizeVisible and SetMenuVisible show them.
  FMaximize->SetVisible(false);
  FMenu->SetVisible(false);
  Root()->InsertChild(FClose);
  Root()->InsertChild(FMaximize);
  Root()->InsertChild(FMinimize);
  Root()->InsertChild(FMenu);
  ApplyTexts();
  setAccessibleName(FTitle);
  resize(width(), NormalHeight);
}

void TCaptionBar::ApplyTexts() {
  FClose->SetHint(ChromeText(lsCaptionClose));
  FMaximize->SetHint(ChromeText(lsCaptionMaximize));
  FMinimize->SetHint(ChromeText(lsCaptionMinimize));
  FMenu->SetHint(ChromeText(lsCaptionMenu));
  THyperlinkControl::ApplyTexts();
}

void TCaptionBar::SetTitle(const QString& title) {
  FTitle = title;
  setAccessibleName(title);
  update();
}

void TCaptionBar::SetSubtitle(const QString& subtitle) {
  FSubtitle = subtitle;
  update();
}

void TCaptionBar::SetCompact(bool compact) {
  if (compact == FCompact) return;
  FCompact = compact;
  update();
}

void TCaptionBar::SetMenuVisible(bool visible) {
  FMenuVisible = visible;
  FMenu->SetVisible(visible);
  update();
}

void TCaptionBar::SetMaximizeVisible(bool visible) {
  // Layout depends on whether maximise is shown, so only a change lays the buttons out again.
  if (visible != FMaximizeVisible) {
    FMaximizeVisible = visible;
    UpdateLayout();
  }
  FMaximize->SetVisible(visible);
}

void TCaptionBar::UpdateLayout() {
  THyperlinkControl::UpdateLayout();
  const int r = width();
  const int wc = FClose->Width(), wx = FMaximize->Width(), wn = FMinimize->Width(), wm = FMenu->Width();
  // Buttons sit right to left from two pixels inside the edge; with width 400 and 30-pixel
  // buttons, close lands at 368, minimise at 338 and menu at 306, two extra pixels apart.
  FClose->SetPosition(r - 2 - wc, 0);
  if (FMaximizeVisible) {
    FMaximize->SetPosition(r - 2 - wc - wn, 0);
    FMinimize->SetPosition(r - 2 - wc - wx - wn, 0);
    FMenu->SetPosition(r - 4 - wc - wx - wn - wm, 0);
  } else {
    FMinimize->SetPosition(r - 2 - wc - wn, 0);
    FMenu->SetPosition(r - 4 - wc - wn - wm, 0);
  }
  UpdatePointer();
}

void TCaptionBar::LinkClick(THyperlink* element) {
  auto send = [this](int command) {
    if (!FTarget) return;
    TMainCommandEvent ev(command, 0);
    // sendEvent delivers synchronously, so the target has acted on the command before LinkClick
    // returns.
    QCoreApplication::sendEvent(FTarget, &ev);
  };
  if (element == FClose) {
    send(SC_CLOSE);
  } else if (element == FMaximize) {
    send(FTarget && FTarget->isMaximized() ? SC_RESTORE : SC_MAXIMIZE);
  } else if (element == FMinimize) {
    send(SC_MINIMIZE);
  } else if (element == FMenu) {
    if (OnMenu) OnMenu(this);
  } else {
    THyperlinkControl::LinkClick(element);
  }
}

// The second press goes through the board's own press handling, which records a fresh drag origin.
void TCaptionBar::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click on the bar does nothing beyond what its two clicks do.
  TMainBoard::mousePressEvent(event);
}

QFont TCaptionBar::TitleFont() const {
  QFont f = font();
  f.setPointSize(FCompact ? 12 : 16);
  return f;
}

QFont TCaptionBar::SubtitleFont() const {
  QFont f = font();
  f.setPointSize(FCompact ? 8 : 10);
  return f;
}

QRect TCaptionBar::TitleRect() const {
  // The title starts beside the icon: at (35, 6) beside the small one, at (70, 20) beside the
  // large one.
  const QPoint at = FCompact ? QPoint(35, 6) : QPoint(70, 20);
  const QFontMetrics fm(TitleFont());
  return QRect(at, QSize(fm.horizontalAdvance(FTitle), fm.height()));
}

void TCaptionBar::PaintBackground(QPainter& p, const QRect& rect) {
  TMainBoard::PaintBackground(p, rect);
  ImageCache().Draw(p, imgCaptionBar, 0, 0);
}

void TCaptionBar::PaintOverlay(QPainter& p, const QRect&) {
  TImageCache& cache = ImageCache();
  if (FCompact)
    cache.Draw(p, imgAppIconSmall, 6, 6);
  else
    cache.Draw(p, imgAppIcon, 10, 10);
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRect title = TitleRect();
  p.setFont(TitleFont());
  p.setPen(Qt::white);
  // Adding the ascent to the top places the baseline so the glyphs start at TitleRect's top.
  p.drawText(title.left(), title.top() + QFontMetrics(TitleFont()).ascent(), FTitle);
  if (!FSubtitle.isEmpty()) {
    const QFont sf = SubtitleFont();
    p.setFont(sf);
    p.setPen(Qt::black);
    // The subtitle starts 15 pixels after the title: a 100-pixel title at x 70 ends at 169, so the
    // subtitle starts at 185.
    p.drawText(title.right() + 1 + 15, (FCompact ? 14 : 30) + QFontMetrics(sf).ascent(), FSubtitle);
  }
  p.restore();
}

// ---------------------------------------------------------------------------------------------
// TMyStatusBar

TMyStatusBar::TMyStatusBar(QWidget* owner) : TMainBoard(owner) {
  FLeft = new TRichText();
  FRight = new TRichText();
  Root()->InsertChild(FLeft);
  Root()->InsertChild(FRight);
  resize(width(), DefaultHeight);
  InitContent();
}

QString TMyStatusBar::WebSiteLink() {
  return QStringLiteral("<a href=\"tarnix?url:https://%1/\">%1</a>").arg(WebSiteAddress);
}

void TMyStatusBar::InitContent() {
  FLeft->SetText(WebSiteLink());
  TMainBoard::InitContent();
}

void TMyStatusBar::SetStatusText(const QString& text) {
  FStatusText = text;
  // FStatusText keeps the text as given, so StatusText() stays empty while the link is shown.
  FLeft->SetText(text.isEmpty() ? WebSiteLink() : text);
  UpdatePointer();
  update();
}

void TMyStatusBar::UpdateLayout() {
  THyperlinkControl::UpdateLayout();
  // With width 400, the left text spans x 5 to 384 and the right text x 240 to 389, both 10 pixels
  // down.
  FLeft->SetBounds(QRect(5, 10, std::max(1, width() - 20), FLeft->Height()));
  FRight->SetBounds(QRect(width() - 160, 10, 150, FRight->Height()));
  UpdatePointer();
}

void TMyStatusBar::PaintBackground(QPainter& p, const QRect& rect) {
  TMainBoard::PaintBackground(p, rect);
  ImageCache().Draw(p, imgStatusBar, 0, 0);
}
