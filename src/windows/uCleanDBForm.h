#pragma once
// The clean-up window: empties the call table in one step and, when asked, resets every agent's
// call counters. Recording files stay on disk.
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class TCleanupDBForm : public QDialog {
  Q_OBJECT
 public:
  explicit TCleanupDBForm(QWidget* owner = nullptr);

  // Opens the window modally and releases it when it closes (main menu).
  static void Execute(QWidget* owner);

  // Clears the calls; on success the main window reloads and this window closes, on failure the
  // operator is told and the window stays.
  void btnClearClick();

  QLabel* lbTitle = nullptr;
  QCheckBox* cbResetUser = nullptr;
  QPushButton* btnClear = nullptr;

  static constexpr int ClientWidth = 324;
  static constexpr int ClientHeight = 197;
};
