#pragma once
// The two message boxes: errors under "警告信息", information under "提示信息".
// The storage library draws no widgets: the program installs a presenter that shows a real box;
// without one (offscreen, tools) the text goes to standard error and the log and the call returns.
// Tests install their own presenter to see what would have been shown.
#include <QObject>
#include <QString>

#include <functional>

class TDialogMgr {
 public:
  enum TKind { dkError, dkInfo };
  using TPresenter = std::function<void(TKind kind, QObject* owner, const QString& caption, const QString& text)>;

  static void ShowError(QObject* owner, const QString& text);
  static void ShowInfo(QObject* owner, const QString& text);
  static QString Caption(TKind kind);
  // Replaces the presenter; returns the previous one. An empty presenter restores the default.
  static TPresenter SetPresenter(TPresenter presenter);
};

inline void ShowError(QObject* owner, const QString& text) { TDialogMgr::ShowError(owner, text); }
inline void ShowInfo(QObject* owner, const QString& text) { TDialogMgr::ShowInfo(owner, text); }
