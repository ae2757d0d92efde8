#pragma once
// Copies the recordings of a call list into a folder on a thread of its own, so the window stays
// usable. The thread works on its own copy of the paths; a name already taken in the folder gets
// "(0)", "(1)", ... before its extension. At the end it logs the counts and sends cmdCopyFinished
// with the number of failed copies through the event hub, waiting until the main window has handled
// it. Progress can be read at any time; Stop ends the run between two files (closing the program).
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TFileCopyThread {
 public:
  // What is sent at the end; by default cmdCopyFinished through the global hub.
  using TFinished = std::function<void(unsigned failed)>;
  // Runs on the copy thread before file `index` (tests use it to stop between two files).
  using TBeforeFile = std::function<void(unsigned index)>;

  // Starts copying at once.
  TFileCopyThread(QStringList sources, QString folder, TFinished finished = {}, TBeforeFile beforeFile = {});
  // Stops between two files and waits for the end (see StopAndWait).
  ~TFileCopyThread();
  TFileCopyThread(const TFileCopyThread&) = delete;
  TFileCopyThread& operator=(const TFileCopyThread&) = delete;

  unsigned Total() const { return FTotal; }
  unsigned Succeeded() const { return FSucceeded; }
  unsigned Failed() const { return FFailed; }
  bool Finished() const { return FFinished; }

  // Asks the run to end before the next file. A stopped run sends no completion notice: whoever
  // stops it is ending it.
  void Stop() { FStop = true; }
  // Stop, then wait for the thread. On the window thread, events are handled while waiting, so a
  // completion notice already on its way cannot hang the two threads on each other.
  void StopAndWait();
  // Waits for the end without stopping; false when `ms` passed first.
  bool WaitFinished(int ms);

  // Copies one file to a free name in `folder`; false for an empty or missing source.
  static bool CopyOne(const QString& source, const QString& folder);

 private:
  void Run();

  const QStringList FSources;
  const QString FFolder;
  TFinished FOnFinished;
  TBeforeFile FBeforeFile;
  std::atomic<unsigned> FTotal{0}, FSucceeded{0}, FFailed{0};
  std::atomic<bool> FStop{false};
  std::atomic<bool> FFinished{false};
  std::mutex FLock;
  std::condition_variable FDone;
  std::thread FThread;
};
