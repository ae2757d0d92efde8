/*
 * Runs a window modally, either through a runner installed with SetRunner or through RealExec. The
 * runner is a file-wide std::function guarded by RunnerLock. Exec copies it under the lock and
 * calls it after releasing the lock, so a runner may call SetRunner or Exec itself without
 * blocking on the mutex.
 */
#include "uModal.h"

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>

#include <mutex>

namespace {
std::mutex RunnerLock;
TModal::TRunner Runner;

// Ends the modal loop when the window hides or goes away.
class TLoopEnder : public QObject {
 public:
  explicit TLoopEnder(QEventLoop* loop) : FLoop(loop) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Hide || e->type() == QEvent::Close) FLoop->quit();
    return false;
  }

 private:
  QEventLoop* FLoop;
};

void RealExec(QWidget* window) {
  if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->exec();
    return;
  }
  QPointer<QWidget> guard(window);
  QEventLoop loop;
  TLoopEnder ender(&loop);
  window->installEventFilter(&ender);
  QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
  // Hide, Close and destruction each quit the loop. The QPointer keeps the filter removal from
  // touching a window that has already been deleted.
  loop.exec(QEventLoop::DialogExec);
  if (guard) guard->removeEventFilter(&ender);
}
}  // namespace

void TModal::Exec(QWidget* window) {
  if (!window) return;
  TRunner runner;
  {
    std::lock_guard<std::mutex> lock(RunnerLock);
    runner = Runner;
  }
  if (runner) {
    runner(window);
  } else {
    RealExec(window);
  }
}

TModal::TRunner TModal::SetRunner(TRunner runner) {
  std::lock_guard<std::mutex> lock(RunnerLock);
  TRunner previous = std::move(Runner);
  Runner = std::move(runner);
  return previous;
}
