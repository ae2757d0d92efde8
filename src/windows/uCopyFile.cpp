/*
 * Runs one background copy pass. The constructor stores the path list and starts a std::thread on
 * Run, which copies each path through CopyOne and updates atomic counters that other threads may
 * read at any time. Run ends by setting FFinished under FLock and waking FDone, which WaitFinished
 * waits on. StopAndWait and the destructor set FStop and then join the thread.
 */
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
    : FSources(std::move(sources)),
      FFolder(std::move(folder)),
      FOnFinished(std::move(finished)),
      FBeforeFile(std::move(beforeFile)) {
  FTotal = static_cast<unsigned>(FSources.size());
  // The thread starts only after the paths, callbacks and total it reads have been set.
  FThread = std::thread([this] { Run(); });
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
  for (const QString& source : FSources) {
    // The hook runs before the stop check, so a stop requested from inside it skips this very
    // file.
    if (FBeforeFile) FBeforeFile(index++);
    if (FStop) break;
    try {
      if (CopyOne(source, FFolder))
        ++FSucceeded;
      else
        ++FFailed;
    } catch (...) {
      break;  // the files not handled count neither way
    }
  }
  Log({"CopyFiles Total:", FTotal.load(), " Success=", FSucceeded.load(), " Error=", FFailed.load()}, LOG_INFO);
  // Only a run that was not stopped reports its end. A given callback replaces the hub notice, and
  // the notice carries the failure count as its argument.
  if (!FStop) {
    if (FOnFinished)
      FOnFinished(FFailed);
    else if (EventManager)
      EventManager->SendMainCommand(cmdCopyFinished, static_cast<std::intptr_t>(FFailed.load()));
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FFinished = true;
  }
  FDone.notify_all();
}

bool TFileCopyThread::WaitFinished(int ms) {
  std::unique_lock<std::mutex> g(FLock);
  return FDone.wait_for(g, std::chrono::milliseconds(ms), [this] { return FFinished.load(); });
}

void TFileCopyThread::StopAndWait() {
  FStop = true;
  if (!FThread.joinable()) return;
  // Only the thread that owns the application object pumps events, in 10 ms steps. Any other
  // caller just waits in one-second steps.
  const bool windowThread = QCoreApplication::instance() &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
  while (!WaitFinished(windowThread ? 10 : 1000))
    if (windowThread) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  FThread.join();
}
