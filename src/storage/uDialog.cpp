/*
 * Routes error and information messages to an installed presenter, or to standard error and the
 * log when none is installed. The presenter is shared across the process behind one mutex.
 */
#include "uDialog.h"

#include "uLog.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
TDialogMgr::TPresenter g_presenter;

void Show(TDialogMgr::TKind kind, QObject* owner, const QString& text) {
  // The presenter is copied under the lock and called outside it. A presenter that shows a modal
  // box, or calls SetPresenter itself, therefore neither holds nor re-takes the mutex.
  TDialogMgr::TPresenter presenter;
  {
    std::lock_guard<std::mutex> g(g_lock);
    presenter = g_presenter;
  }
  const QString caption = TDialogMgr::Caption(kind);
  if (presenter) {
    presenter(kind, owner, caption, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
  std::fflush(stderr);
  Log({caption + QLatin1Char(':'), text}, kind == TDialogMgr::dkError ? LOG_ERROR : LOG_INFO);
}
}  // namespace

QString TDialogMgr::Caption(TKind kind) {
  return kind == dkError ? QString::fromUtf8("警告信息") : QString::fromUtf8("提示信息");
}

void TDialogMgr::ShowError(QObject* owner, const QString& text) { Show(dkError, owner, text); }
void TDialogMgr::ShowInfo(QObject* owner, const QString& text) { Show(dkInfo, owner, text); }

TDialogMgr::TPresenter TDialogMgr::SetPresenter(TPresenter presenter) {
  std::lock_guard<std::mutex> g(g_lock);
  std::swap(g_presenter, presenter);
  return presenter;
}
