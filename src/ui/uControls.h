#pragma once
// The window chrome drawn on element controls: the board under both bars (TMainBoard), the caption
// bar (TCaptionBar: icon, title, subtitle, menu / minimise / maximise-restore / close buttons) and
// the status bar (TMyStatusBar: one line of rich text, the web-site link while no status is set).
// Either bar drags its window with the left button.
#include <QEvent>
#include <QString>

#include <cstdint>
#include <functional>

#include "HyperlinkControl.h"
#include "uLangStrings.h"

class TRichText;
class TShrStaticBitmapButton;

// The window command message: sent (synchronously) to a window to have it minimise, maximise,
// restore or close itself. The main window and TBaseForm answer it.
inline constexpr int SC_MINIMIZE = 61472;
inline constexpr int SC_MAXIMIZE = 61488;
inline constexpr int SC_CLOSE = 61536;
inline constexpr int SC_RESTORE = 61728;

class TMainCommandEvent : public QEvent {
 public:
  static const QEvent::Type EventType;  // QEvent::User + 1126 (UM_MAINCOMMAND)
  TMainCommandEvent(int command, std::intptr_t param = 0)
      : QEvent(EventType), Command(command), Param(param) {}
  const int Command;
  const std::intptr_t Param;
};

// Language string `index` of the current table (the process's language manager, else the
// embedded tables).
QString ChromeText(TLangString index);

// The board under the bars: the shared background colour, and dragging the window by it.
class TMainBoard : public THyperlinkControl {
  Q_OBJECT
 public:
  explicit TMainBoard(QWidget* parent = nullptr);
  ~TMainBoard() override;
  // The window the board is on.
  QWidget* ParentForm() const;
  virtual void InitContent();

  // Whether the last drag used the platform's window move (false: moved by hand).
  bool SystemMoveUsed() const { return FSystemMove; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool FDragging = false;
  bool FSystemMove = false;
  bool FLeftDown = false;
  QPoint FPressGlobal;
  QPoint FWindowAtPress;
};

class TCaptionBar : public TMainBoard {
  Q_OBJECT
 public:
  static constexpr int NormalHeight = 70;
  static constexpr int CompactHeight = 30;

  // target: the window the buttons command (usually the owner form).
  TCaptionBar(QWidget* ownerForm, QWidget* target);

  const QString& Title() const { return FTitle; }
  void SetTitle(const QString& title);
  const QString& Subtitle() const { return FSubtitle; }
  void SetSubtitle(const QString& subtitle);
  bool Compact() const { return FCompact; }
  void SetCompact(bool compact);
  bool MenuVisible() const { return FMenuVisible; }
  void SetMenuVisible(bool visible);
  bool MaximizeVisible() const { return FMaximizeVisible; }
  void SetMaximizeVisible(bool visible);
  QWidget* Target() const { return FTarget; }

  TShrStaticBitmapButton* CloseButton() const { return FClose; }
  TShrStaticBitmapButton* MaximizeButton() const { return FMaximize; }
  TShrStaticBitmapButton* MinimizeButton() const { return FMinimize; }
  TShrStaticBitmapButton* MenuButton() const { return FMenu; }

  // The menu button was clicked.
  std::function<void(TCaptionBar*)> OnMenu;

  void UpdateLayout() override;
  void ApplyTexts() override;
  QAccessible::Role AccessibleControlRole() const override { return QAccessible::TitleBar; }
  // Where the title is drawn and how far it reaches (for tests and the gallery).
  QRect TitleRect() const;

 protected:
  void LinkClick(THyperlink* element) override;
  void PaintBackground(QPainter& painter, const QRect& rect) override;
  void PaintOverlay(QPainter& painter, const QRect& rect) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QFont TitleFont() const;
  QFont SubtitleFont() const;

  QString FTitle;
  QString FSubtitle;
  bool FCompact = false;
  QWidget* FTarget;
  TShrStaticBitmapButton* FClose;
  TShrStaticBitmapButton* FMaximize;
  TShrStaticBitmapButton* FMinimize;
  TShrStaticBitmapButton* FMenu;
  bool FMenuVisible = false;
  bool FMaximizeVisible = false;
};

class TMyStatusBar : public TMainBoard {
  Q_OBJECT
 public:
  static constexpr int DefaultHeight = 30;
  // The product's web site, shown while no status text is set.
  static const QString WebSiteAddress;

  explicit TMyStatusBar(QWidget* owner);

  const QString& StatusText() const { return FStatusText; }
  // Rich-text mark-up; an empty text shows the web-site link.
  void SetStatusText(const QString& text);
  TRichText* LeftText() const { return FLeft; }
  TRichText* RightText() const { return FRight; }
  // The mark-up of the web-site link.
  static QString WebSiteLink();

  void InitContent() override;
  void UpdateLayout() override;
  QAccessible::Role AccessibleControlRole() const override { return QAccessible::StatusBar; }

 protected:
  void PaintBackground(QPainter& painter, const QRect& rect) override;

 private:
  QString FStatusText;
  TRichText* FLeft;
  TRichText* FRight;
};
