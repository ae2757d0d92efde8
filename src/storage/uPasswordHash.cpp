#include "uPasswordHash.h"

#include "uLog.h"

#include <sodium.h>

#include <atomic>
#include <utility>

namespace {
// argon2id at t=2, m=19 MiB (the usual recommendation for logins): a whole shift of agents logging
// in after a restart costs a few seconds of CPU, not minutes, and 19 MiB per concurrent check.
std::atomic<unsigned long long> g_opsLimit{2};
std::atomic<std::size_t> g_memLimit{19u * 1024u * 1024u};
// argon2id computations so far (hashes and checks), for tests and benchmarks.
std::atomic<std::uint64_t> g_passwordChecks{0};
constexpr auto kLoginCacheLife = std::chrono::minutes(10);
constexpr std::size_t kLoginCacheMax = 4096;

bool SodiumReady() {
  static const bool ready = [] {
    if (sodium_init() >= 0) return true;
    Log({"libsodium cannot start"}, LOG_ERROR);
    return false;
  }();
  return ready;
}
}  // namespace

bool IsPasswordHash(const QString& text) {
  return text.startsWith(QLatin1String("$argon2id$"));
}

QString HashPassword(const QString& password) {
  if (!SodiumReady()) return QString();
  ++g_passwordChecks;
  const QByteArray pw = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, pw.constData(), static_cast<unsigned long long>(pw.size()), g_opsLimit,
                        g_memLimit) != 0)
    return QString();
  return QString::fromLatin1(out);
}

bool VerifyPassword(const QByteArray& hash, const QString& password) {
  if (!SodiumReady()) return false;
  ++g_passwordChecks;
  const QByteArray pw = password.toUtf8();
  return crypto_pwhash_str_verify(hash.constData(), pw.constData(), static_cast<unsigned long long>(pw.size())) == 0;
}

// A login that matches no stored hash still costs one check, against this hash of a random
// password made with the current cost, so the answer's timing does not tell which accounts exist.
void CheckAgainstDummy(const QString& password) {
  static std::mutex lock;
  static QByteArray dummy;
  static std::pair<unsigned long long, std::size_t> madeWith;
  QByteArray hash;
  {
    std::lock_guard<std::mutex> g(lock);
    if (dummy.isEmpty() || madeWith != std::make_pair(g_opsLimit.load(), g_memLimit.load())) {
      unsigned char random[16];
      randombytes_buf(random, sizeof random);
      madeWith = {g_opsLimit.load(), g_memLimit.load()};
      dummy = HashPassword(QString::fromLatin1(QByteArray(reinterpret_cast<char*>(random), sizeof random).toHex()))
                  .toLatin1();
      --g_passwordChecks;  // making it is no login's cost
    }
    hash = dummy;
  }
  if (!hash.isEmpty()) VerifyPassword(hash, password);
}

void SetPasswordHashCost(unsigned long long opsLimit, std::size_t memLimit) {
  g_opsLimit = opsLimit;
  g_memLimit = memLimit;
}

std::uint64_t PasswordHashChecks() {
  return g_passwordChecks.load();
}

// ---------------------------------------------------------------------------------------------
// TLoginCache

static_assert(crypto_generichash_KEYBYTES == 32, "the cache's secret is one generic-hash key");

TLoginCache::TLoginCache() {
  SodiumReady();
  randombytes_buf(FSecret, sizeof FSecret);
}

TLoginCache::~TLoginCache() {
  sodium_memzero(FSecret, sizeof FSecret);
}

std::string TLoginCache::Key(const QString& user, const QString& password, const QString& hash) const {
  QByteArray msg = user.toUtf8();
  msg += '\0';
  msg += password.toUtf8();
  msg += '\0';
  msg += hash.toUtf8();
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(msg.constData()),
                     static_cast<unsigned long long>(msg.size()), FSecret, sizeof FSecret);
  sodium_memzero(msg.data(), static_cast<size_t>(msg.size()));
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool TLoginCache::Contains(const std::string& key) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FEntries.find(key);
  if (it == FEntries.end()) return false;
  if (std::chrono::steady_clock::now() < it->second) return true;
  FEntries.erase(it);
  return false;
}

void TLoginCache::Remember(const std::string& key) {
  std::lock_guard<std::mutex> g(FLock);
  const auto now = std::chrono::steady_clock::now();
  if (FEntries.size() >= kLoginCacheMax) {
    std::erase_if(FEntries, [&](const auto& e) { return e.second <= now; });
    if (FEntries.size() >= kLoginCacheMax) FEntries.clear();
  }
  FEntries[key] = now + kLoginCacheLife;
}
