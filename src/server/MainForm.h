#pragma once
#include <QWidget>

class TAppMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAppMainForm(QWidget* parent = nullptr);
};
