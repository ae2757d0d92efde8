/*
 * Builds a fixed-size clean-up dialog with a title, a reset-counters box that starts checked, and
 * one clear button. Execute runs a stack instance through TModal. A click passes the box's state
 * to DataModule1->ClearCalls. Only on success does it ask the main window to reload everything and
 * then close with accept.
 */
#include "uCleanDBForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "EventsManager.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uModal.h"

namespace {
// With no language manager every text is empty, and the form is still built.
QString Text(TLangString index) {
  return LanguageManager ? LanguageManager->GetText(index) : QString();
}
}  // namespace

TCleanupDBForm::TCleanupDBForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint) {
  setObjectName(QStringLiteral("CleanupDBForm"));
  setWindowTitle(Text(lsCleanTitle));
  setFixedSize(ClientWidth, ClientHeight);

  lbTitle = new QLabel(Text(lsCleanTitle), this);
  lbTitle->setObjectName(QStringLiteral("lbTitle"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(21);
  font.setBold(true);
  lbTitle->setFont(font);
  QPalette p = lbTitle->palette();
  p.setColor(QPalette::WindowText, QColor(0, 128, 0));
  lbTitle->setPalette(p);
  lbTitle->setGeometry(16, 16, ClientWidth - 32, 36);

  cbResetUser = new QCheckBox(Text(lsCleanResetAgentCounters), this);
  cbResetUser->setObjectName(QStringLiteral("cbResetUser"));
  cbResetUser->setGeometry(24, 80, ClientWidth - 48, 24);
  cbResetUser->setChecked(true);
  cbResetUser->setAccessibleName(cbResetUser->text());

  btnClear = new QPushButton(Text(lsCleanCallData), this);
  btnClear->setObjectName(QStringLiteral("btnClear"));
  btnClear->setAutoDefault(false);
  btnClear->adjustSize();
  // The button is at least 110 pixels wide and grows with its text. It sits 16 pixels in from the
  // bottom-right corner, so a 110-wide button lands at x = 324 - 16 - 110 = 198 and y = 197 - 16 -
  // 30 = 151.
  const int w = std::max(110, btnClear->width());
  btnClear->setGeometry(ClientWidth - 16 - w, ClientHeight - 16 - 30, w, 30);
  btnClear->setAccessibleName(btnClear->text());
  connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
}

void TCleanupDBForm::Execute(QWidget* owner) {
  TCleanupDBForm form(owner);
  TModal::Exec(&form);
}

void TCleanupDBForm::btnClearClick() {
  if (!DataModule1 || !DataModule1->ClearCalls(cbResetUser->isChecked())) {
    ShowError(this, Text(lsCleanFailed));
    return;
  }
  // The reload is sent before accept, while the form still exists. Without an event hub the window
  // simply closes.
  if (EventManager) EventManager->SendMainCommand(cmdReloadAll, 0);
  accept();
}
