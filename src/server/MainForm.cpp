#include "MainForm.h"

TAppMainForm::TAppMainForm(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) { resize(917, 613); }
