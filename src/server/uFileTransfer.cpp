#include "uFileTransfer.h"

#include "uCodePage.h"
#include "uConfig.h"
#include "uLog.h"
#include "utils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <deque>
#include <mutex>
#include <unordered_map>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
std::atomic<int> g_live{0};

// Written-back steps while receiving (see OnReceive).
constexpr uint32_t kWriteBackStep = 8 * 1024 * 1024;

// Two unique-name attempts can race with another upload of the same name; the loser takes the next.
constexpr int kNameAttempts = 100;
// A file-system name component: NAME_MAX bytes, less room for the "(N)" of the unique-name rule.
constexpr int kMaxComponentBytes = 255 - 12;

// Unfinished files failed uploads of this run left, per agent, oldest first; and the last sweep.
std::mutex g_partialLock;
std::unordered_map<std::string, std::deque<QString>> g_partial;
// The start sweeps (StartUp); the next sweep is due a day after the program began.
std::chrono::steady_clock::time_point g_lastSweep = std::chrono::steady_clock::now();
constexpr auto kSweepEvery = std::chrono::hours(24);

// Where filing runs for tests and tools that bring no pool of their own.
std::shared_ptr<TFilingPool> FallbackFiling() {
  static const auto fallback = std::make_shared<TFilingPool>(2);
  return fallback;
}

std::chrono::hours RetentionAge(const TConfig& config) {
  return std::chrono::hours(24 * std::max(1, config.Settings()->PartialRetentionDays));
}

QString Seconds(std::chrono::milliseconds t) {
  return QString::number(static_cast<double>(t.count()) / 1000.0);
}

asio::ip::address Plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

QString Decode(const std::string& bytes) {
  return FromAnsi(bytes.data(), bytes.size());
}

// The file's bytes on the disk itself, not only in the page cache.
bool SyncFile(QFile& file) {
#ifdef Q_OS_WIN
  return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
#else
  return ::fsync(file.handle()) == 0;
#endif
}

// A folder's entries on the disk: a file moved or created in it survives a power cut. NTFS journals
// its folder entries (and the move is made with write-through), so only POSIX needs this.
bool SyncFolder(const QString& folder) {
#ifdef Q_OS_WIN
  Q_UNUSED(folder);
  return true;
#else
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
#endif
}

// Moves a file without ever replacing one: another upload may take the same name at any moment, and
// QFile::rename falls back to a truncating copy when the target appears after its own check.
bool MoveNoReplace(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
  if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                  reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                  MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return true;
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
#else
  const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
  if (::link(src.constData(), dst.constData()) == 0) {
    ::unlink(src.constData());
    return true;
  }
  if (errno != EXDEV && errno != EPERM && errno != EOPNOTSUPP) return false;
#endif
  // Another file system, or one without links: copy into a new file only, then drop the original.
  QFile in(from), out(to);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly, TUtils::PrivateFile))
    return false;
  QByteArray block;
  bool ok = true;
  while (ok && !(block = in.read(64 * 1024)).isEmpty()) ok = out.write(block) == block.size();
  ok = ok && in.error() == QFileDevice::NoError && out.flush() && SyncFile(out);
  out.close();
  if (!ok) {
    out.remove();
    return false;
  }
  in.close();
  QFile::remove(from);  // the recording is safe at its place; a leftover copy harms nothing
  return true;
}

// Why an upload ended without its recording: one line an operator can read, beside the entries of
// the step that failed.
void UploadFailed(const QString& why, const QString& file, const std::string& callId,
                  const std::string& user) {
  Log({"Upload failed:", why + QLatin1Char(';'), "file", file, "call", Decode(callId), "agent", Decode(user)},
      LOG_ERROR);
}
}  // namespace

struct TFileTransfer::TPrivate {};

TFilingPool::TFilingPool(unsigned threads) : FPool(threads ? threads : 1) {}

TFilingPool::~TFilingPool() {
  Shutdown();
}

bool TFilingPool::Post(std::function<void(bool run)> work) {
  if (FClosing) return false;
  asio::post(FPool, [this, work = std::move(work)] { work(!FClosing); });
  return true;
}

void TFilingPool::Shutdown() {
  FClosing = true;
  // What is queued now runs with false and returns at once.
  std::call_once(FJoined, [this] { FPool.join(); });
}

TFileTransferSettings TFileTransferSettings::FromConfig(const TConfig& config, std::shared_ptr<TFilingPool> filing) {
  TFileTransferSettings s;
  const TServerSettingsPtr settings = config.Settings();
  if (settings->UploadTimeout > 0) s.AcceptTimeout = s.ReceiveTimeout = std::chrono::seconds(settings->UploadTimeout);
  s.PartialPerAgent = settings->PartialFilesPerAgent;
  s.MinFreeBytes = qint64(std::max(0, settings->MinFreeSpaceMB)) * 1024 * 1024;
  s.Config = &config;
  s.Filing = std::move(filing);
  return s;
}

bool TFileTransfer::IsCleanComponent(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\' || c == u'/' || c == u':') return false;
  }
  return QFile::encodeName(name).size() <= kMaxComponentBytes;
}

QString TFileTransfer::CleanFileName(const QString& name) {
  const qsizetype cut = std::max({name.lastIndexOf(u'\\'), name.lastIndexOf(u'/'), name.lastIndexOf(u':')});
  const QString last = name.mid(cut + 1);
  return IsCleanComponent(last) ? last : QString();
}

void TFileTransfer::StartUp(const TConfig& config) {
  const TServerSettingsPtr settings = config.Settings();
  const QString folder = TUtils::GetRecordFolder(settings->RecordPath);
  if (!folder.isEmpty() && TUtils::OthersCanRead(folder))
    Log({"The record folder can be read by other users; left as it is:", folder}, LOG_ERROR);
  {
    std::lock_guard<std::mutex> g(g_partialLock);
    g_lastSweep = std::chrono::steady_clock::now();
  }
  SweepTransmitting(settings->TransmittingFolder(), RetentionAge(config));
}

int TFileTransfer::SweepTransmitting(const QString& transmittingFolder, std::chrono::hours age) {
  if (transmittingFolder.isEmpty()) return 0;
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(age).count());
  int removed = 0;
  const QDir dir(transmittingFolder);
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (f.lastModified().toUTC() >= before) continue;
    if (QFile::remove(f.absoluteFilePath())) {
      ++removed;
      Log({"Removed unfinished upload older than", int(age.count() / 24), "days:", f.absoluteFilePath()}, LOG_INFO);
    }
  }
  return removed;
}

int TFileTransfer::LiveCount() {
  return g_live.load();
}

TFileTransfer::TFileTransfer(TPrivate, const asio::any_io_executor& executor, const std::string& userName,
                             const asio::ip::address& peer, const TSendFileRequest& request, THooks hooks,
                             TFileTransferSettings settings)
    : UserName(userName),
      CallId(FieldBytes(request.CallId)),
      ExpectedMd5(FieldBytes(request.Md5)),
      FileName(FieldBytes(request.FileName)),
      FileSize(request.FileSize),
      Peer(Plain(peer)),
      Hooks(std::move(hooks)),
      Settings(settings),
      FStrand(asio::make_strand(executor)),
      ListenSocket(FStrand),
      DataSocket(FStrand),
      FTimer(FStrand) {
  ++g_live;
}

TFileTransfer::~TFileTransfer() {
  --g_live;
}

std::shared_ptr<TFileTransfer> TFileTransfer::Create(const asio::any_io_executor& executor,
                                                     const std::string& userName,
                                                     const asio::ip::address& peer,
                                                     const TSendFileRequest& request, THooks hooks,
                                                     TFileTransferSettings settings) {
  if (!hooks.RecordCall) hooks.RecordCall = [](const QString&, const QString&, const QString&) { return false; };
  if (!hooks.CallStored) hooks.CallStored = [](const QString&) {};
  if (!settings.Config) settings.Config = ::Config;
  if (!settings.Filing) settings.Filing = FallbackFiling();
  auto t = std::make_shared<TFileTransfer>(TPrivate{}, executor, userName, peer, request, std::move(hooks),
                                           std::move(settings));
  // The name becomes a file and must not lead out of the record folder. The agent's name is made a
  // safe folder name where it becomes one (FinalPath); it never costs an account its recordings.
  t->CleanName = CleanFileName(Decode(t->FileName));
  if (t->CleanName.isEmpty()) {
    Log({"File name refused:", Decode(t->FileName)}, LOG_ERROR);
    return t;
  }
  t->Listen();
  return t;
}

std::shared_ptr<TFileTransfer> TFileTransfer::Begin(const asio::any_io_executor& executor,
                                                    const std::string& userName,
                                                    const asio::ip::address& peer,
                                                    const TSendFileRequest& request,
                                                    const TAnswerSink& sendAnswer, THooks hooks,
                                                    TFileTransferSettings settings) {
  Log({"Start File receive Server"}, LOG_INFO);
  if (!settings.Config) settings.Config = ::Config;
  if (!settings.Filing) settings.Filing = FallbackFiling();
  if (settings.Config) {
    // Once a day while uploads come in; an idle server leaves no new unfinished files behind.
    std::lock_guard<std::mutex> g(g_partialLock);
    if (std::chrono::steady_clock::now() - g_lastSweep >= kSweepEvery) {
      g_lastSweep = std::chrono::steady_clock::now();
      settings.Filing->Post([folder = settings.Config->Settings()->TransmittingFolder(),
                             age = RetentionAge(*settings.Config)](bool run) {
        if (run) SweepTransmitting(folder, age);
      });
    }
  }
  // A nearly full disk takes no more uploads: the client keeps its copy and tries again later.
  const QString folder =
      settings.Config ? TUtils::GetRecordFolder(settings.Config->Settings()->RecordPath) : QString();
  const QStorageInfo volume(folder);
  if (settings.MinFreeBytes > 0 && !folder.isEmpty() && volume.isValid() &&
      volume.bytesAvailable() < settings.MinFreeBytes) {
    Log({"Upload refused, less than", int(settings.MinFreeBytes / (1024 * 1024)), "MB free on the record volume:",
         Decode(userName), Decode(FieldBytes(request.FileName))},
        LOG_ERROR);
    TSendFileResult r = ZeroRecord<TSendFileResult>();
    SetFieldBytes(r.CallId, FieldBytes(request.CallId));
    SetFieldBytes(r.FileName, FieldBytes(request.FileName));
    SetFieldBytes(r.Md5, FieldBytes(request.Md5));
    r.Value = 0;
    if (hooks.SendResult) hooks.SendResult(userName, r);
    return nullptr;
  }
  auto t = Create(executor, userName, peer, request, std::move(hooks), std::move(settings));
  if (t->ListenPort() <= 0) return nullptr;
  t->Start();
  if (sendAnswer) sendAnswer(t->Answer());
  return t;
}

bool TFileTransfer::Listen() {
  asio::error_code ec;
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::any(), 0);
  ListenSocket.open(any.protocol(), ec);
  if (!ec) ListenSocket.bind(any, ec);
  if (!ec) ListenSocket.listen(1, ec);
  asio::ip::tcp::endpoint bound;
  if (!ec) bound = ListenSocket.local_endpoint(ec);
  if (ec) {
    Log({"File Server Listened Error", ec.value()}, LOG_ERROR);
    asio::error_code ignored;
    ListenSocket.close(ignored);
    return false;
  }
  FListenPort = bound.port();
  Log({"File Server Listened PORT:", FListenPort}, LOG_INFO);
  return true;
}

TSendFileAnswer TFileTransfer::Answer() const {
  TSendFileAnswer a = ZeroRecord<TSendFileAnswer>();
  SetFieldBytes(a.CallId, CallId);
  SetFieldBytes(a.FileName, FileName);
  SetFieldBytes(a.Md5, ExpectedMd5);
  a.Value = FListenPort;
  return a;
}

void TFileTransfer::Start() {
  if (FListenPort <= 0) return;
  asio::dispatch(FStrand, [self = shared_from_this()] {
    if (self->FStarted) return;
    self->FStarted = true;
    self->ArmTimer(self->Settings.AcceptTimeout);
    self->Accept();
  });
}

void TFileTransfer::ArmTimer(std::chrono::milliseconds after) {
  FTimer.expires_after(after);
  FTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    // A wait that completed just before being re-armed must not count.
    if (ec || self->FReleased || self->FTimer.expiry() > asio::steady_timer::clock_type::now()) return;
    self->FTimedOut = true;
    asio::error_code ignored;
    self->ListenSocket.close(ignored);
    self->DataSocket.close(ignored);
  });
}

void TFileTransfer::Accept() {
  ListenSocket.async_accept(DataSocket,
                            [self = shared_from_this()](const asio::error_code& ec) { self->OnAccept(ec); });
}

void TFileTransfer::OnAccept(const asio::error_code& ec) {
  if (ec) {
    // A wait that ran out is an accept that failed: same entry, the time-out's own code.
    Log({"FileServer Accept Error:", FTimedOut ? ETIMEDOUT : ec.value()}, LOG_ERROR);
    UploadFailed(FTimedOut
                     ? QStringLiteral("no data connection within %1 s").arg(Seconds(Settings.AcceptTimeout))
                     : QStringLiteral("the upload port failed (%1)").arg(ec.value()),
                 CleanName, CallId, UserName);
    Release();
    return;
  }
  asio::error_code pec;
  const asio::ip::address from = Plain(DataSocket.remote_endpoint(pec).address());
  if (pec || from != Peer) {
    // Someone else found the port: turn them away and keep waiting for the agent.
    // Not "FileSend Client IP:": that line names the one connection taken as the upload.
    Log({"Upload connection from", pec ? std::string("?") : from.to_string(), "refused."}, LOG_ERROR);
    asio::error_code ignored;
    DataSocket.close(ignored);
    Accept();
    return;
  }
  Log({"FileSend Client IP:", from.to_string(), "connected."}, LOG_INFO);
  asio::error_code ignored;
  ListenSocket.close(ignored);  // only this one connection is ever taken
  FTimer.cancel();
  if (!CreateRecvFile()) {
    Release();
    return;
  }
  if (FileSize == 0) {
    Complete();
    return;
  }
  FBufferSize = std::clamp<std::size_t>(Settings.BufferSize, 1, 64 * 1024);
  FBuffer.reset(new char[FBufferSize]);
  Receive();
}

bool TFileTransfer::CreateRecvFile() {
  const QString base = Settings.Config ? Settings.Config->Settings()->TransmittingFolder() + CleanName : QString();
  int error = 0;
  for (int attempt = 0; !base.isEmpty() && attempt < kNameAttempts; ++attempt) {
    TempFileName = TUtils::UniqueFileName(base);
    FileHandle.setFileName(TempFileName);
    // NewOnly: another upload of the same name may have taken it since; never overwrite its bytes.
    if (FileHandle.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, TUtils::PrivateFile)) {
      Log({"Create Recv File Success:", TempFileName}, LOG_INFO);
      return true;
    }
    error = errno;
    if (!QFileInfo::exists(TempFileName)) break;
  }
  Log({"Create Recv File Error:", error, "FN=", TempFileName.isEmpty() ? base : TempFileName}, LOG_ERROR);
  UploadFailed(QStringLiteral("no file could be made in the transmitting folder"), CleanName, CallId,
               UserName);
  return false;
}

void TFileTransfer::Receive() {
  ArmTimer(Settings.ReceiveTimeout);
  // Never more than announced: bytes beyond the size are not written.
  const std::size_t want = std::min<std::size_t>(FBufferSize, FileSize - Received);
  DataSocket.async_read_some(asio::buffer(FBuffer.get(), want),
                             [self = shared_from_this()](const asio::error_code& ec, std::size_t count) {
                               self->OnReceive(ec, count);
                             });
}

void TFileTransfer::OnReceive(const asio::error_code& ec, std::size_t count) {
  if (ec || count == 0) {
    if (FTimedOut) Log({"RecvFile Timeout", Received}, LOG_ERROR);
    // An orderly close leaves no socket error: code 0, as a plain receive returning 0 would.
    const int code = FTimedOut ? ETIMEDOUT : (ec == asio::error::eof || !ec) ? 0 : ec.value();
    Log({"len=0", code}, LOG_ERROR);
    const QString got = QStringLiteral("%1 of %2 bytes").arg(Received).arg(FileSize);
    UploadFailed(
        FTimedOut ? QStringLiteral("no data for %1 s after %2").arg(Seconds(Settings.ReceiveTimeout)).arg(got)
                  : QStringLiteral("short file, the connection ended after %1").arg(got),
        CleanName, CallId, UserName);
    Release();
    return;
  }
  const qint64 written = FileHandle.write(FBuffer.get(), static_cast<qint64>(count));
  if (written != static_cast<qint64>(count)) {
    const int error = errno;
    FileHandle.close();
    Log({"RecvFile WriteFile Error:", error}, LOG_ERROR);
    Release();
    return;
  }
  FHash.addData(QByteArrayView(FBuffer.get(), static_cast<qsizetype>(count)));
  Received += static_cast<uint32_t>(count);
#ifdef Q_OS_LINUX
  // Start writing back as the bytes come, so the sync before the result has little left to do.
  if (Received - FWrittenBack >= kWriteBackStep) {
    ::sync_file_range(FileHandle.handle(), FWrittenBack, Received - FWrittenBack, SYNC_FILE_RANGE_WRITE);
    FWrittenBack = Received;
  }
#endif
  if (Received < FileSize)
    Receive();
  else
    Complete();
}

void TFileTransfer::Complete() {
  FTimer.cancel();
  asio::error_code ignored;
  DataSocket.close(ignored);
  FBuffer.reset();
  // Result 1 lets the client delete its copy: the bytes must be on the disk before it is sent.
  FSynced = SyncFile(FileHandle);
  if (!FSynced) Log({"RecvFile Sync Error:", errno}, LOG_ERROR);
  FileHandle.close();
  Log({"RecvFile Finished."}, LOG_INFO);
  // The digest of exactly the bytes written to the file, in the order written.
  ReceivedMd5 = FHash.result().toHex().toStdString();
  FDigestComputed = true;
  if (ReceivedMd5 != ExpectedMd5) {
    UploadFailed(QStringLiteral("digest mismatch, announced %1, received %2")
                     .arg(Decode(ExpectedMd5), QString::fromStdString(ReceivedMd5)),
                 CleanName, CallId, UserName);
    Release();
    return;
  }
  auto file = [self = shared_from_this()](bool run) {
    if (!run) {
      // Shutdown: the network is going too, so nothing more happens to this upload.
      Log({"Upload not filed, the server is closing; kept:", self->TempFileName}, LOG_ERROR);
      return;
    }
    try {
      self->FileRecording();
    } catch (const std::exception& e) {
      Log({"File receive error:", e.what()}, LOG_ERROR);
    }
    asio::post(self->FStrand, [self] { self->Release(); });
  };
  if (!Settings.Filing->Post(std::move(file))) {
    Log({"Upload not filed, the server is closing; kept:", TempFileName}, LOG_ERROR);
    FAbandoned = true;
    Release();
  }
}

QString TFileTransfer::FinalPath() const {
  if (!Settings.Config) return QString();
  const TServerSettingsPtr settings = Settings.Config->Settings();
  const QString folder = TUtils::GetRecordFolder(settings->RecordPath);
  if (folder.isEmpty()) return QString();
  const QString name = QFileInfo(TempFileName).fileName();
  if (!settings->CreateDir) return folder + name;
  const QString user = Decode(UserName);
  const QString safe = TUtils::AgentFolderName(user);
  if (safe != user) Log({"Agent folder of", user, "is", safe}, LOG_INFO);
  const QString agentFolder = folder + safe;
  if (!QFileInfo(agentFolder).isDir()) FAgentFolderCreated = TUtils::CreateFolder(agentFolder);
  return agentFolder + QDir::separator() + name;
}

void TFileTransfer::FileRecording() {
  const QString wanted = FinalPath();
  QString finalPath = wanted;
  bool moved = false;
  for (int attempt = 0; !wanted.isEmpty() && attempt < kNameAttempts && !moved; ++attempt) {
    finalPath = TUtils::UniqueFileName(wanted);
    // The move never replaces a file, so a name taken meanwhile just costs another try.
    moved = MoveNoReplace(TempFileName, finalPath);
    if (!moved && !QFileInfo::exists(finalPath)) break;
  }
  if (!moved) Log({"Move File Err:", finalPath}, LOG_INFO);
  // The folder entry of the moved file, and that of a new agent folder, go to the disk too; without
  // them the client is answered 0 and keeps its copy (a second upload costs a duplicate, not a loss).
  const QString folder = QFileInfo(finalPath).absolutePath();
  const bool entrySynced =
      moved && SyncFolder(folder) && (!FAgentFolderCreated || SyncFolder(QFileInfo(folder).absolutePath()));
  if (moved && !entrySynced) Log({"Sync Folder Error:", errno, folder}, LOG_ERROR);
  // Without the file at its place there is nothing to link the call to.
  if (!moved || !Hooks.RecordCall(Decode(UserName), Decode(CallId), finalPath)) {
    Log({"Insert Call DB Error"}, LOG_ERROR);
    // An empty recording has no information block to link by; it is answered as it always was,
    // once it is at its place (there is nothing the client could lose).
    if (FileSize == 0) FFiled = entrySynced;
    return;
  }
  Log({"Update CAll DB:", Decode(CallId), "N=", finalPath}, LOG_INFO);
  FFiled = entrySynced;
  Hooks.CallStored(Decode(UserName));
}

void TFileTransfer::Release() {
  if (FReleased) return;
  FReleased = true;
  asio::error_code ignored;
  FTimer.cancel();
  DataSocket.close(ignored);
  ListenSocket.close(ignored);
  if (FileHandle.isOpen()) FileHandle.close();
  FBuffer.reset();
  const bool ok = !FAbandoned && FDigestComputed && ReceivedMd5 == ExpectedMd5 && FSynced && FFiled;
  if (!ok) KeepPartial();
  // A digest never computed matches nothing, even an empty announced one. Result 1 also needs the
  // recording synced, filed and its call row linked: the client deletes its copy on it.
  NotifyResult(ok);
  Log({"TFileTransfer Terminated."}, LOG_INFO);
}

void TFileTransfer::KeepPartial() {
  if (TempFileName.isEmpty() || !QFileInfo::exists(TempFileName) || Settings.PartialPerAgent <= 0) return;
  std::vector<QString> drop;
  {
    std::lock_guard<std::mutex> g(g_partialLock);
    auto& mine = g_partial[UserName];
    mine.push_back(TempFileName);
    while (static_cast<int>(mine.size()) > Settings.PartialPerAgent) {
      drop.push_back(mine.front());
      mine.pop_front();
    }
  }
  for (const QString& path : drop)
    if (QFile::remove(path))
      Log({"Removed unfinished upload of", Decode(UserName), "(more than", Settings.PartialPerAgent, "kept):", path},
          LOG_INFO);
}

void TFileTransfer::NotifyResult(bool result) {
  if (!result) Log({"TFileTransfer RecvError Request send File."}, LOG_ERROR);
  TSendFileResult r = ZeroRecord<TSendFileResult>();
  SetFieldBytes(r.CallId, CallId);
  SetFieldBytes(r.FileName, FileName);
  SetFieldBytes(r.Md5, ExpectedMd5);
  r.Value = result ? 1 : 0;
  if (Hooks.SendResult) Hooks.SendResult(UserName, r);
}
