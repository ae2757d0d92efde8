#pragma once
// The framed window: frameless, its own taskbar entry, rounded corners, a caption bar on top and a
// status bar at the bottom. The agent management window, the options window and the about box
// derive from it.
//
// A derived window builds its content (in ClientArea() or anywhere on the form), sizes itself and
// then calls FormCreate() at the end of its constructor: that takes the rounded region at the size
// of that moment and runs the Apply... steps, which the derived window may override. A window that
// does not call it gets it at its first show.
//
// The window frees itself when closed (create it with new): CloseFreesWindow says so, and a window
// that wants to stay alive after closing sets it to false.
#include <QDialog>

class TCaptionBar;
class TMyStatusBar;

class TBaseForm : public QDialog {
  Q_OBJECT
 public:
  explicit TBaseForm(QWidget* parent = nullptr);
  ~TBaseForm() override;

  TCaptionBar* CaptionBar() const { return FCaptionBar; }
  TMyStatusBar* StatusBar() const { return FStatusBar; }
  // The area between the bars, for the window's own controls.
  QWidget* ClientArea() const { return FClientArea; }

  // Takes the rounded region and runs ApplyTitle, ApplySubtitle, ApplyCaptionLook, ApplyStatusBar
  // and ApplyMenuButton, once.
  void FormCreate();
  bool Created() const { return FCreated; }
  // The caption bar's height (70 normal, 30 compact); lays the window out again.
  void SetCaptionHeight(int height);

  bool CloseFreesWindow = true;

  // The rounded region of a window of that size: corner ellipse 8 x 5 pixels.
  static QRegion RoundedRegion(const QSize& size);

 protected:
  virtual void ApplyTitle();
  virtual void ApplySubtitle();
  virtual void ApplyCaptionLook();
  virtual void ApplyStatusBar();
  virtual void ApplyMenuButton();
  // The compact look of the secondary windows: a 30-pixel caption bar with the small icon.
  void UseCompactCaption();

  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Answers a window command (minimise, maximise, restore, close); other values do nothing.
  virtual void MainCommand(int command);

 private:
  void LayoutChrome();

  TCaptionBar* FCaptionBar = nullptr;
  TMyStatusBar* FStatusBar = nullptr;
  QWidget* FClientArea = nullptr;
  int FCaptionHeight = 70;
  bool FCreated = false;
};
