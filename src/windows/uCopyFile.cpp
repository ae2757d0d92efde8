#include "uCopyFile.h"

#include "EventsManager.h"
#include "uLog.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

TFileCopyThread::TFileCopyThread(QStringList sources, QString folder, TFinished finished, TBeforeFile beforeFile)
    : sources_(std::move(sources)),
      folder_(std::move(folder)),
      finished_cb_(std::move(finished)),
      beforeFile_(std::move(beforeFile)) {
  total_ = static_cast<unsigned>(sources_.size());
  thread_ = std::thread([this] { Run(); });
}

TFileCopyThread::~TFileCopyThread() { StopAndWait(); }

bool TFileCopyThread::CopyOne(const QString& source, const QString& folder) {
  const QString name = TUtils::ExtractFileName(source);
  if (source.isEmpty() || name.isEmpty() || !QFileInfo(source).isFile()) return false;
  const QString target = TUtils::UniqueFileName(TUtils::IncludeTrailingSeparator(folder) + name);
  // QFile::copy refuses an existing target, as the copy must never replace a file.
  return QFile::copy(source, target);
}

void TFileCopyThread::Run() {
  unsigned index = 0;
  for (const QString& source : sources_) {
    if (beforeFile_) beforeFile_(index++);
    if (stop_) break;
    try {
      if (CopyOne(source, folder_))
        ++succeeded_;
      else
        ++failed_;
    } catch (...) {
      break;  // the files not handled count neither way
    }
  }
  Log({"CopyFiles Total:", total_.load(), " Success=", succeeded_.load(), " Error=", failed_.load()}, LOG_INFO);
  if (!stop_) {
    if (finished_cb_)
      finished_cb_(failed_);
    else if (EventManager)
      EventManager->SendMainCommand(cmdCopyFinished, static_cast<std::intptr_t>(failed_.load()));
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    finished_ = true;
  }
  done_.notify_all();
}

bool TFileCopyThread::WaitFinished(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  return done_.wait_for(g, std::chrono::milliseconds(ms), [this] { return finished_.load(); });
}

void TFileCopyThread::StopAndWait() {
  stop_ = true;
  if (!thread_.joinable()) return;
  const bool windowThread = QCoreApplication::instance() &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
  while (!WaitFinished(windowThread ? 10 : 1000))
    if (windowThread) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  thread_.join();
}
