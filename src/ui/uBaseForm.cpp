#include "uBaseForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>

#include "uControls.h"

TBaseForm::TBaseForm(QWidget* parent) : QDialog(parent) {
  // No system caption or border, and a window of its own (its own taskbar entry).
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  FCaptionBar = new TCaptionBar(this, this);
  FCaptionBar->setObjectName(QStringLiteral("CaptionBar"));
  FClientArea = new QWidget(this);
  FClientArea->setObjectName(QStringLiteral("ClientArea"));
  FStatusBar = new TMyStatusBar(this);
  FStatusBar->setObjectName(QStringLiteral("StatusBar"));
  LayoutChrome();
}

TBaseForm::~TBaseForm() = default;

QRegion TBaseForm::RoundedRegion(const QSize& size) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), 4.0, 2.5);
  return QRegion(path.toFillPolygon().toPolygon());
}

void TBaseForm::FormCreate() {
  if (FCreated) return;
  FCreated = true;
  // Taken once, at this size: a later resize keeps it.
  setMask(RoundedRegion(size()));
  ApplyTitle();
  ApplySubtitle();
  ApplyCaptionLook();
  ApplyStatusBar();
  ApplyMenuButton();
  LayoutChrome();
}

void TBaseForm::ApplyTitle() {
  const QString title = ChromeText(lsAppTitle);
  FCaptionBar->SetTitle(title);
  setWindowTitle(title);
}

void TBaseForm::ApplySubtitle() {
  FCaptionBar->SetSubtitle(QString());
}

void TBaseForm::ApplyCaptionLook() {
  FCaptionBar->SetCompact(false);
}

void TBaseForm::ApplyStatusBar() {
  FStatusBar->setVisible(true);
}

void TBaseForm::ApplyMenuButton() {
  FCaptionBar->SetMenuVisible(false);
}

void TBaseForm::UseCompactCaption() {
  FCaptionBar->SetCompact(true);
  SetCaptionHeight(TCaptionBar::CompactHeight);
}

void TBaseForm::SetCaptionHeight(int height) {
  FCaptionHeight = height;
  LayoutChrome();
}

void TBaseForm::LayoutChrome() {
  const int w = width(), h = height();
  // The caption bar starts one pixel above the window, as it always has.
  FCaptionBar->setGeometry(0, -1, w, FCaptionHeight);
  const bool status = !FStatusBar->isHidden();
  const int statusH = status ? TMyStatusBar::DefaultHeight : 0;
  FStatusBar->setGeometry(0, h - TMyStatusBar::DefaultHeight, w, TMyStatusBar::DefaultHeight);
  const int top = FCaptionHeight - 1;
  FClientArea->setGeometry(0, top, w, std::max(0, h - top - statusH));
  // A hidden bar gets no resize event until it shows: lay it out now.
  FCaptionBar->UpdateLayout();
  FStatusBar->UpdateLayout();
}

bool TBaseForm::event(QEvent* e) {
  if (e->type() == TMainCommandEvent::EventType) {
    MainCommand(static_cast<TMainCommandEvent*>(e)->Command);
    return true;
  }
  return QDialog::event(e);
}

void TBaseForm::MainCommand(int command) {
  switch (command) {
    case SC_MINIMIZE:
      showMinimized();
      break;
    case SC_MAXIMIZE:
      // The work area, not the maximised state: the restore button keeps offering to maximise.
      if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        setGeometry(s->availableGeometry());
      break;
    case SC_RESTORE:
      showNormal();
      break;
    case SC_CLOSE:
      close();
      break;
    default:
      break;
  }
}

void TBaseForm::showEvent(QShowEvent* event) {
  FormCreate();
  QDialog::showEvent(event);
}

void TBaseForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayoutChrome();
}

void TBaseForm::closeEvent(QCloseEvent* event) {
  if (CloseFreesWindow) setAttribute(Qt::WA_DeleteOnClose, true);
  QDialog::closeEvent(event);
}
