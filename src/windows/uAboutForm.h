#pragma once
// The about box: a framed window in the compact look with the program's picture, the product title
// in green, the version and the rights notice.
#include "uBaseForm.h"

class QLabel;

class TAboutForm : public TBaseForm {
  Q_OBJECT
 public:
  static constexpr int ClientWidth = 489;
  static constexpr int ClientHeight = 270;

  explicit TAboutForm(QWidget* parent = nullptr);

  QLabel* Picture() const { return FPicture; }
  QLabel* lbTitle() const { return FTitle; }
  QLabel* lbVersion() const { return FVersion; }
  QLabel* lbCopywright() const { return FCopyright; }

  // Creates the box, shows it modally and destroys it after it closes.
  static void Execute(QWidget* owner);
  // The picture at the left, 129 x 128 pixels, drawn from the program icon.
  static QPixmap AboutPicture();

 protected:
  void ApplyTitle() override;
  void ApplyCaptionLook() override;
  void ApplyStatusBar() override;

 private:
  QLabel* FPicture;
  QLabel* FTitle;
  QLabel* FVersion;
  QLabel* FCopyright;
};
