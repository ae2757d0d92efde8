// agent-sim: a recorder-client simulator for trying a ZelkServer installation, and a load generator.
#include "AgentClient.h"
#include "AgentLoad.h"
#include "AgentSeed.h"
#include "AgentUpload.h"
#include "uCodePage.h"
#include "uDataModule.h"
#include "uRecordManager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {
// The text printed by --help and help; its exit statuses match what BadArgs and the command
// functions return.
const char* Usage =
    "usage: agent-sim <command> [options]\n"
    "\n"
    "Simulates recorder clients against a ZelkServer agent port.\n"
    "\n"
    "commands:\n"
    "  login   log in and print the login answer\n"
    "  status  log in and report an agent status (--code, --partner)\n"
    "  call    log in and send a call record (--call-id, --partner, --talk, --failed)\n"
    "  upload  log in and upload a recording file: agent-sim upload FILE [options]\n"
    "  load    run many agents: login, heartbeats, call records; prints login latency\n"
    "          percentiles, counts and errors\n"
    "  seed    write demonstration accounts and calls into a database file, or add one account\n"
    "          (no server needed)\n"
    "\n"
    "common options:\n"
    "  --host ADDR        server IPv4 address (default 127.0.0.1)\n"
    "  --port N           agent port (default 6128)\n"
    "  --user NAME        agent account (login, status, call)\n"
    "  --password TEXT    its password (default: empty)\n"
    "  --timeout MS       answer time-out (default 5000)\n"
    "\n"
    "status:  --code N (0..4, default 1)  --partner ID (the party of a call, with code 2)\n"
    "         codes: 0 waiting for Skype, 1 ready, 2 in a call, 3 not logged in, 4 Skype not running\n"
    "call:    --call-id ID (default: generated)  --partner ID  --talk SECONDS (default 30)\n"
    "         --failed (the recording failed)\n"
    "load:    --agents N (default 10)  --prefix TEXT (default agent; accounts <prefix>1..N)\n"
    "         --first N (first account number, default 1)  --heartbeat SECONDS (default 10)\n"
    "         --calls-per-second R (default 0)  --duration SECONDS (default 10)\n"
    "         --connect-rate PER_SECOND (default: all at once)  --threads N (default 2)\n"
    "         --upload-kb N (after each call record, upload a recording of N KiB; default 0)\n"
    "         --status SECONDS (each agent reports ready / in a call this often; default 0: never)\n"
    "upload:  --call-id ID (default: generated)  --name NAME (file name sent; default: FILE's)\n"
    "         --partner ID  --talk SECONDS (default 30): a FILE that does not end in the 96-byte record\n"
    "         info block gets one appended, as the recorder client writes it; --raw sends FILE as it is\n"
    "         --md5 HEX (digest announced; default: the file's)\n"
    "seed:    --db FILE (default: the program's database in the documents folder)\n"
    "         --accounts N (demonstration agents, default 0)  --calls N (default 0)  --days N (default 30;\n"
    "         the last is today)  --agent-password TEXT (of every demonstration agent, default demo)\n"
    "         --user NAME:PASSWORD (one more account, e.g. an installation's first agent)\n"
    "         --record-dir DIR (where the recording paths point; default the default record folder)\n"
    "         --make-files (create a small file for every recorded call)  --seed N (default 1)\n"
    "\n"
    "answers: a login answer's result is 0 (logged in) or 2 (unknown account or wrong password); an\n"
    "upload result is 1 (the server has the file) or 0 (it has not: the bytes differ from the digest,\n"
    "stopped short or never came; the server's log says which in a line \"Upload failed:\").\n"
    "\n"
    "exit status: 0 success, 1 refused or failed, 2 bad arguments\n";

// Every argument error goes through here, so each gives exit status 2 and a hint to stderr.
int BadArgs(const std::string& why) {
  std::fprintf(stderr, "agent-sim: %s\n(try agent-sim --help)\n", why.c_str());
  return 2;
}

// Option values keyed by name without the leading "--"; a flag is stored as "1", and the upload
// FILE is stored under "file".
struct TArgs {
  std::map<std::string, std::string> values;
  bool Has(const std::string& k) const { return values.count(k) > 0; }
  std::string Str(const std::string& k, const std::string& def = "") const {
    auto it = values.find(k);
    return it == values.end() ? def : it->second;
  }
};

// Absent options give `def`. Otherwise strtod must consume the whole text, and the value must lie
// in [lo, hi]. "12abc" fails, while "1e3" passes as 1000. Fractions pass too; callers truncate
// them, so --agents 2.7 runs 2.
bool Number(const TArgs& a, const std::string& key, double def, double lo, double hi, double& out,
            std::string& error) {
  if (!a.Has(key)) {
    out = def;
    return true;
  }
  const std::string text = a.Str(key);
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != 0 || out < lo || out > hi) {
    error = "--" + key + " wants a number from " + std::to_string(static_cast<long long>(lo)) + " to " +
            std::to_string(static_cast<long long>(hi)) + ", not '" + text + "'";
    return false;
  }
  return true;
}

// Days since 1899-12-30 with the time of day as a fraction; for example, 36 hours past that
// midnight gives 1.5.
double NowOle() {
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  return static_cast<double>(epoch.msecsTo(QDateTime::currentDateTime())) / 86400000.0;
}

void PrintAnswer(const TLoginAnswer& a) {
  // The quit password is only reported as present, judged by its first byte; its text is never
  // printed.
  std::printf("login answer: user=%s result=%d compress=%d mp3bit=%d samplerate=%d skypeid=%s%s\n",
              FieldText(a.UserName).toStdString().c_str(), a.Result, a.Compress, a.Mp3Bit, a.SampleRate,
              FieldText(a.SkypeId).toStdString().c_str(), a.QuitPassword[0] ? " quit-password=set" : "");
}

// Only results 0 and 2 have a meaning here; anything else is reported as unexpected.
const char* LoginResultText(int result) {
  switch (result) {
    case 0:
      return "logged in";
    case 2:
      return "unknown account or wrong password";
    default:
      return "not a result this server sends";
  }
}

// Connects and logs in; prints the answer. Null when it failed (already reported).
std::unique_ptr<TAgentClient> LoginClient(const TArgs& a, int& rc) {
  // On every null return, rc is set to 2 for bad arguments or 1 for a failed connection, a missing
  // answer or a refusal.
  const std::string host = a.Str("host", "127.0.0.1");
  double port = 0, timeout = 0;
  std::string error;
  if (!Number(a, "port", 6128, 1, 65535, port, error) ||
      !Number(a, "timeout", 5000, 1, 600000, timeout, error)) {
    rc = BadArgs(error);
    return nullptr;
  }
  if (!a.Has("user") || a.Str("user").empty()) {
    rc = BadArgs("--user is required");
    return nullptr;
  }
  auto c = std::make_unique<TAgentClient>();
  // The same time-out bounds both the connect and the wait for the login answer.
  const auto t = std::chrono::milliseconds(static_cast<int64_t>(timeout));
  if (!c->Connect(host, static_cast<int>(port), t)) {
    std::fprintf(stderr, "agent-sim: %s\n", c->Error().c_str());
    rc = 1;
    return nullptr;
  }
  // The name is converted to code-page bytes; main converts it the same way before status, call
  // and logout, so they carry the name that logged in.
  const std::string user = ToAnsi(QString::fromLocal8Bit(a.Str("user"))).toStdString();
  auto answer = c->Login(user, ToAnsi(QString::fromLocal8Bit(a.Str("password"))).toStdString(), t);
  if (!answer) {
    std::fprintf(stderr, "agent-sim: no login answer: %s\n", c->Error().c_str());
    rc = 1;
    return nullptr;
  }
  PrintAnswer(*answer);
  // An answer did arrive but refused the login, so the client is dropped and the exit status
  // becomes 1.
  if (answer->Result != 0) {
    std::fprintf(stderr, "agent-sim: login refused: result %d: %s\n", answer->Result,
                 LoginResultText(answer->Result));
    rc = 1;
    return nullptr;
  }
  return c;
}

// Uploads FILE on the logged-in client and prints the answer and the result; 0 when the result is 1.
int RunUploadCommand(const TArgs& a, TAgentClient& c, const std::string& user) {
  // "file" holds the first non-option argument, which main takes as FILE for upload.
  QFile f(QString::fromLocal8Bit(a.Str("file")));
  if (!f.open(QIODevice::ReadOnly))
    return std::fprintf(stderr, "agent-sim: cannot read %s\n", a.Str("file").c_str()), 1;
  const QByteArray bytes = f.readAll();
  std::string data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // The recorder client ends every recording with its info block; the server files the call from it.
  const bool hasBlock = data.size() >= TRecordManager::BlockSize &&
                        data.compare(data.size() - TRecordManager::BlockSize, 4, "UPC0") == 0;
  // A file that already ends in an info block, or any file with --raw, is sent byte for byte.
  if (!hasBlock && !a.Has("raw")) {
    double talk = 30;
    std::string error;
    // talk is read again here with the same default and range that main checked, so the value
    // always parses.
    if (!Number(a, "talk", 30, -86400, 86400, talk, error)) return BadArgs(error);
    TRecordInfo info{};
    std::memcpy(info.Magic, "UPC0", 4);
    ToAnsiField(QString::fromLocal8Bit(a.Str("user")), info.SkypeId, sizeof info.SkypeId);
    ToAnsiField(QString::fromLocal8Bit(a.Str("partner", "echo123")), info.PartnerId, sizeof info.PartnerId);
    info.EndTime = NowOleDate();
    // A negative talk sets start equal to end, but Duration keeps the negative value; 30 s puts
    // start 30/86400 of a day before end.
    info.StartTime = info.EndTime - std::max(talk, 0.0) / 86400.0;
    info.Duration = static_cast<int32_t>(talk);
    data += TRecordManager::BlockBytes(info).toStdString();
    std::printf("record info block appended (talk %d s)\n", info.Duration);
  }
  TUploadRequest r;
  r.User = user;
  r.CallId =
      a.Has("call-id") ? a.Str("call-id") : "sim-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
  r.Name =
      ToAnsi(a.Has("name") ? QString::fromLocal8Bit(a.Str("name")) : QFileInfo(f).fileName()).toStdString();
  // A --md5 value is announced unchecked, so a wrong digest can be tried. The default digest is
  // taken after the block is appended, so it matches the bytes sent.
  r.Md5 = a.Has("md5") ? a.Str("md5") : Md5Hex(data);
  // The announced size also counts the appended block.
  r.Size = static_cast<uint32_t>(data.size());
  double timeout = 0;
  std::string error;
  if (!Number(a, "timeout", 5000, 1, 600000, timeout, error)) return BadArgs(error);
  // The result comes once the file is stored, which may take a while for a large one.
  const TUploadOutcome out =
      Upload(c, a.Str("host", "127.0.0.1"), r, data,
             std::chrono::milliseconds(static_cast<int64_t>(std::max(timeout, 60000.0))));
  // Port 0 means no upload answer came.
  if (out.Port > 0) std::printf("upload answer: port %d\n", out.Port);
  if (out.Result)
    std::printf("upload result: %d (call id %s, %zu bytes)\n", *out.Result, r.CallId.c_str(), data.size());
  if (out.Port <= 0)
    std::fprintf(
        stderr,
        "agent-sim: the server did not answer the upload request; it leaves a file name that is empty, "
        "\".\", \"..\" or holds control characters unanswered (its log: \"File name refused:\")\n");
  // The optional equals 0 only when a result arrived with value 0; no result at all is reported
  // through out.Error instead.
  if (out.Result == 0)
    std::fprintf(
        stderr,
        "agent-sim: upload result 0: the server did not keep the file (announced %u bytes, digest %s); "
        "its log says why in a line \"Upload failed:\"; a recorder client sends the file again\n",
        r.Size, r.Md5.c_str());
  if (!out.Error.empty()) std::fprintf(stderr, "agent-sim: %s\n", out.Error.c_str());
  // Exit status 0 only for result 1; a result of 0, no result or any error gives 1.
  return out.Result == 1 ? 0 : 1;
}

// Builds TSeedOptions from the arguments and writes the database without contacting a server.
int RunSeedCommand(const TArgs& a) {
  TSeedOptions o;
  double v = 0;
  std::string error;
  // Without --db, the program's own default database path is used.
  o.Db = a.Has("db") ? QString::fromLocal8Bit(a.Str("db")) : TDataModule1::DefaultDatabasePath();
  if (!Number(a, "accounts", 0, 0, 1000000, v, error)) return BadArgs(error);
  o.Accounts = static_cast<int>(v);
  if (!Number(a, "calls", 0, 0, 1e9, v, error)) return BadArgs(error);
  o.Calls = static_cast<int64_t>(v);
  if (!Number(a, "days", 30, 1, 36500, v, error)) return BadArgs(error);
  o.Days = static_cast<int>(v);
  // The range is the whole of uint32_t, so the cast cannot wrap.
  if (!Number(a, "seed", 1, 0, 4294967295.0, v, error)) return BadArgs(error);
  o.Seed = static_cast<uint32_t>(v);
  if (a.Has("agent-password")) o.AgentPassword = QString::fromLocal8Bit(a.Str("agent-password"));
  if (a.Has("user")) {
    const QString spec = QString::fromLocal8Bit(a.Str("user"));
    const qsizetype colon = spec.indexOf(QLatin1Char(':'));
    // A missing colon (-1) or an empty name (0) is refused. The password is everything after the
    // first colon, so it may be empty or hold colons.
    if (colon <= 0) return BadArgs("--user wants NAME:PASSWORD");
    o.User = spec.left(colon);
    o.UserPassword = spec.mid(colon + 1);
  }
  if (a.Has("record-dir")) o.RecordDir = QString::fromLocal8Bit(a.Str("record-dir"));
  o.MakeFiles = a.Has("make-files");
  // Calls cannot be generated when no demonstration accounts are requested, so this is an argument
  // error.
  if (o.Calls > 0 && o.Accounts == 0) return BadArgs("--calls needs --accounts");
  TSeedResult r;
  // Progress lines and the final error both go to stderr, so stdout carries only the summary line.
  if (!SeedDatabase(o, r, error, [](const std::string& s) { std::fprintf(stderr, "agent-sim: %s\n", s.c_str()); })) {
    std::fprintf(stderr, "agent-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %d accounts added, %lld calls (%lld of them today)", o.Db.toLocal8Bit().constData(),
              r.Accounts, static_cast<long long>(r.Calls), static_cast<long long>(r.Today));
  if (o.MakeFiles) std::printf(", %lld recording files", static_cast<long long>(r.Files));
  std::printf("\n");
  return 0;
}

// Copies each option into TLoadOptions within its own range, probes the server once, runs the load
// and prints counts and latency percentiles.
int RunLoadCommand(const TArgs& a) {
  TLoadOptions o;
  double v = 0;
  std::string error;
  o.Host = a.Str("host", "127.0.0.1");
  o.Password = a.Str("password", "");
  o.UserPrefix = a.Str("prefix", "agent");
  if (!Number(a, "port", 6128, 1, 65535, v, error)) return BadArgs(error);
  o.Port = static_cast<int>(v);
  if (!Number(a, "agents", 10, 1, 100000, v, error)) return BadArgs(error);
  o.Agents = static_cast<int>(v);
  if (!Number(a, "first", 1, 0, 1e9, v, error)) return BadArgs(error);
  o.FirstIndex = static_cast<int>(v);
  if (!Number(a, "heartbeat", 10, 0, 3600, o.HeartbeatSeconds, error)) return BadArgs(error);
  if (!Number(a, "status", 0, 0, 3600, o.StatusSeconds, error)) return BadArgs(error);
  if (!Number(a, "calls-per-second", 0, 0, 1e6, o.CallsPerSecond, error)) return BadArgs(error);
  if (!Number(a, "duration", 10, 0, 86400, o.DurationSeconds, error)) return BadArgs(error);
  if (!Number(a, "connect-rate", 0, 0, 1e6, o.ConnectPerSecond, error)) return BadArgs(error);
  // The thread count is limited to 1..64, so the cast to unsigned is exact.
  if (!Number(a, "threads", 2, 1, 64, v, error)) return BadArgs(error);
  o.Threads = static_cast<unsigned>(v);
  if (!Number(a, "upload-kb", 0, 0, 4000000, v, error)) return BadArgs(error);
  o.UploadKiB = static_cast<int>(v);
  {
    // A quick probe, so an unreachable server is one clear error and not N.
    TAgentClient probe;
    // The probe's connection lasts only until the closing brace; RunLoad opens its own
    // connections.
    if (!probe.Connect(o.Host, o.Port, std::chrono::milliseconds(3000))) {
      std::fprintf(stderr, "agent-sim: %s\n", probe.Error().c_str());
      return 1;
    }
  }
  // Errors reported during the run go to stderr; the summary goes to stdout.
  const TLoadResult r =
      RunLoad(o, [](const std::string& s) { std::fprintf(stderr, "agent-sim: %s\n", s.c_str()); });
  std::printf(
      "agents %d  connected %d  logged in %d  refused %d  disconnected %d  kicked %d  still connected %d\n",
      o.Agents, r.Connected, r.LoggedIn, r.LoginRefused, r.Disconnected, r.Kicked, r.StillConnected);
  std::printf("login latency ms  p50 %.3f  p90 %.3f  p99 %.3f  max %.3f  (ramp %.2f s)\n",
              Percentile(r.LoginMs, 50), Percentile(r.LoginMs, 90), Percentile(r.LoginMs, 99),
              Percentile(r.LoginMs, 100), r.RampSeconds);
  std::printf("heartbeats %lld  status reports %lld  call records %lld  config pushes %d  errors %d\n",
              static_cast<long long>(r.Heartbeats), static_cast<long long>(r.StatusReports),
              static_cast<long long>(r.CallsSent), r.ConfigPushes, r.Errors);
  // Unanswered uploads are those that got neither result 1 nor result 0.
  if (o.UploadKiB > 0)
    std::printf(
        "uploads %lld  results 1: %lld  results 0: %lld  unanswered %lld  (last result %.2f s after the "
        "calls)\n",
        static_cast<long long>(r.Uploads), static_cast<long long>(r.UploadsOk),
        static_cast<long long>(r.UploadsFailed),
        static_cast<long long>(r.Uploads - r.UploadsOk - r.UploadsFailed), r.UploadWaitSeconds);
  for (const auto& e : r.FirstErrors) std::printf("error: %s\n", e.c_str());
  // Exit 0 needs no errors, no refused logins and result 1 for every upload.
  return r.Errors == 0 && r.LoginRefused == 0 && r.UploadsOk == r.Uploads ? 0 : 1;
}
}  // namespace

// Parses the options into TArgs, checks them against the command's list, then runs load or seed
// directly, or logs in for login, status, call and upload.
int main(int argc, char** argv) {
  if (argc < 2) return BadArgs("no command given");
  const std::string cmd = argv[1];
  // Help is accepted as the command and, at 457, anywhere among the options; both print the usage
  // and exit 0.
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  TArgs a;
  for (int i = 2; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    }
    // For upload, the first argument not starting with "--" is FILE; a second such argument is
    // refused by the check below.
    if (cmd == "upload" && k.rfind("--", 0) != 0 && !a.Has("file")) {
      a.values["file"] = k;
      continue;
    }
    if (k.rfind("--", 0) != 0) return BadArgs("unexpected argument '" + k + "'");
    k = k.substr(2);
    // These three options are flags and take no value; every other option consumes the next
    // argument, even one that starts with "--".
    if (k == "failed" || k == "raw" || k == "make-files") {
      a.values[k] = "1";
      continue;
    }
    if (i + 1 >= argc) return BadArgs("--" + k + " needs a value");
    a.values[k] = argv[++i];
  }
  // The options each command accepts. Anything parsed but not listed is refused, so `login
  // --agents 5` exits 2. "file" is listed for upload because the positional FILE is stored under
  // that name.
  static const std::map<std::string, std::vector<std::string>> known = {
      {"login", {"host", "port", "user", "password", "timeout"}},
      {"status", {"host", "port", "user", "password", "timeout", "code", "partner"}},
      {"call", {"host", "port", "user", "password", "timeout", "call-id", "partner", "talk", "failed"}},
      {"upload",
       {"host", "port", "user", "password", "timeout", "file", "call-id", "name", "md5", "partner", "talk", "raw"}},
      {"load",
       {"host", "port", "password", "agents", "prefix", "first", "heartbeat", "status", "calls-per-second",
        "duration", "connect-rate", "threads", "upload-kb"}},
      {"seed",
       {"db", "accounts", "calls", "days", "agent-password", "user", "record-dir", "make-files", "seed"}}};
  auto it = known.find(cmd);
  if (it == known.end()) return BadArgs("unknown command '" + cmd + "'");
  for (const auto& [k, _] : a.values)
    if (std::find(it->second.begin(), it->second.end(), k) == it->second.end())
      return BadArgs("option --" + k + " does not apply to " + cmd);

  // load and seed parse their own options and never log in here.
  if (cmd == "load") return RunLoadCommand(a);
  if (cmd == "seed") return RunSeedCommand(a);
  // The FILE check comes before login, so a missing file name costs no connection.
  if (cmd == "upload" && !a.Has("file")) return BadArgs("upload needs a FILE");
  int rc = 0;
  std::string error;
  double code = 1, talk = 30;
  // code and talk are checked for every remaining command before connecting, so a bad value exits
  // 2 without touching the server; the commands that do not use them get the defaults.
  if (!Number(a, "code", 1, 0, 255, code, error) || !Number(a, "talk", 30, -86400, 86400, talk, error))
    return BadArgs(error);
  auto c = LoginClient(a, rc);
  if (!c) return rc;
  // The same code-page conversion as at login, so status, call and logout name the account that
  // logged in.
  const std::string user = ToAnsi(QString::fromLocal8Bit(a.Str("user"))).toStdString();
  const std::string partner = ToAnsi(QString::fromLocal8Bit(a.Str("partner"))).toStdString();
  if (cmd == "status") {
    // code was limited to 0..255, so the byte cast keeps its value.
    if (!c->SendStatus(user, partner, static_cast<uint8_t>(code)))
      return std::fprintf(stderr, "agent-sim: %s\n", c->Error().c_str()), 1;
    std::printf("status %d sent\n", static_cast<int>(code));
  } else if (cmd == "call") {
    const std::string id =
        a.Has("call-id") ? a.Str("call-id") : "sim-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
    // Times are OLE days; a talk of 30 s puts start 30/86400 ≈ 0.000347 days before end.
    const double end = NowOle(), start = end - talk / 86400.0;
    if (!c->SendCallRecord(
            MakeCallRecord(id, user, partner, start, end, static_cast<int32_t>(talk), a.Has("failed"))))
      return std::fprintf(stderr, "agent-sim: %s\n", c->Error().c_str()), 1;
    std::printf("call record %s sent\n", id.c_str());
  } else if (cmd == "upload") {
    rc = RunUploadCommand(a, *c, user);
  }
  // Log out so the server shows the agent offline at once.
  c->SendLogout(user);
  // Waits up to 2 s for the server to close the connection after the logout; rc is returned
  // whatever happens.
  c->WaitClosed(std::chrono::milliseconds(2000));
  return rc;
}
