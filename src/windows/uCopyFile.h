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

  unsigned Total() const { return total_; }
  unsigned Succeeded() const { return succeeded_; }
  unsigned Failed() const { return failed_; }
  bool Finished() const { return finished_; }

  // Asks the run to end before the next file. A stopped run sends no completion notice: whoever
  // stops it is ending it.
  void Stop() { stop_ = true; }
  // Stop, then wait for the thread. On the window thread, events are handled while waiting, so a
  // completion notice already on its way cannot hang the two threads on each other.
  void StopAndWait();
  // Waits for the end without stopping; false when `ms` passed first.
  bool WaitFinished(int ms);

  // Copies one file to a free name in `folder`; false for an empty or missing source.
  static bool CopyOne(const QString& source, const QString& folder);

 private:
  void Run();

  const QStringList sources_;
  const QString folder_;
  TFinished finished_cb_;
  TBeforeFile beforeFile_;
  std::atomic<unsigned> total_{0}, succeeded_{0}, failed_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex lock_;
  std::condition_variable done_;
  std::thread thread_;
};
