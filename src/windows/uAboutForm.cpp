#include "uAboutForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>

#include "uControls.h"
#include "uModal.h"
#include "utils.h"

TAboutForm::TAboutForm(QWidget* parent) : TBaseForm(parent) {
  setObjectName(QStringLiteral("AboutForm"));
  setFixedSize(ClientWidth, ClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  QWidget* area = ClientArea();
  FPicture = new QLabel(area);
  FPicture->setObjectName(QStringLiteral("imgLogo"));
  FPicture->setPixmap(AboutPicture());
  FPicture->setGeometry(12, 14, 129, 128);
  FPicture->setAccessibleName(ChromeText(lsAppTitle));

  const int x = 156, w = ClientWidth - x - 12;
  FTitle = new QLabel(ChromeText(lsAppTitle), area);
  FTitle->setObjectName(QStringLiteral("lbTitle"));
  QFont titleFont(QStringLiteral("Tahoma"));
  titleFont.setPixelSize(24);
  titleFont.setBold(true);
  FTitle->setFont(titleFont);
  QPalette green = FTitle->palette();
  green.setColor(QPalette::WindowText, QColor(0, 128, 0));
  FTitle->setPalette(green);
  FTitle->setGeometry(x, 12, w, 34);

  FVersion = new QLabel(ChromeText(lsAboutVersion).replace(QLatin1String("%s"), TUtils::ProgramVersion()), area);
  FVersion->setObjectName(QStringLiteral("lbVersion"));
  FVersion->setGeometry(x, 50, w, 20);

  // The notice is longer than the box is high: it scrolls, and stays one readable text.
  auto* scroll = new QScrollArea(area);
  scroll->setObjectName(QStringLiteral("sbCopywright"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setGeometry(x, 76, w, ClientHeight - TCaptionBar::CompactHeight - 76 - 10);
  FCopyright = new QLabel(ChromeText(lsAboutNotice));
  FCopyright->setObjectName(QStringLiteral("lbCopywright"));
  FCopyright->setWordWrap(true);
  FCopyright->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FCopyright->setTextInteractionFlags(Qt::TextSelectableByMouse);
  scroll->setWidget(FCopyright);
  scroll->viewport()->setAutoFillBackground(false);
  FCopyright->setAutoFillBackground(false);

  FormCreate();
}

void TAboutForm::ApplyTitle() {
  CaptionBar()->SetTitle(ChromeText(lsAboutTitle));
  setWindowTitle(ChromeText(lsAppTitle));  // the taskbar entry keeps the product title
}

void TAboutForm::ApplyCaptionLook() { UseCompactCaption(); }

void TAboutForm::ApplyStatusBar() { StatusBar()->setVisible(false); }

void TAboutForm::Execute(QWidget* owner) {
  QPointer<TAboutForm> form = new TAboutForm(owner);
  TModal::Exec(form);
  if (form) delete form.data();  // closed or not, it does not outlive its showing
}

QPixmap TAboutForm::AboutPicture() {
  QPixmap picture(129, 128);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 0, 128);
  fill.setColorAt(0, QColor(60, 140, 220));
  fill.setColorAt(1, QColor(20, 70, 150));
  QPainterPath tile;
  tile.addRoundedRect(QRectF(4.5, 4.5, 120, 119), 18, 18);
  p.fillPath(tile, fill);
  p.setPen(QPen(QColor(255, 255, 255, 90), 1));
  p.drawPath(tile);
  const QPixmap icon(QStringLiteral(":/images/106.png"));
  if (!icon.isNull()) {
    const QPixmap scaled = icon.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((129 - scaled.width()) / 2, (128 - scaled.height()) / 2, scaled);
  }
  return picture;
}
