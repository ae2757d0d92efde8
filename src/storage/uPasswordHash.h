#pragma once
// Agent login passwords: argon2id hashes (libsodium), the check of a password against one, and a
// short-lived cache of logins that passed, so an agent that reconnects does not pay the check again.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

bool IsPasswordHash(const QString& text);
// Empty on failure (out of memory for the hash).
QString HashPassword(const QString& password);
bool VerifyPassword(const QByteArray& hash, const QString& password);
// A login that matches no stored hash still costs one check, so the answer's timing does not tell
// which accounts exist.
void CheckAgainstDummy(const QString& password);

// argon2id cost of new hashes; tests lower it.
void SetPasswordHashCost(unsigned long long opsLimit, std::size_t memLimit);
// argon2id computations (hashes and checks) made so far by this process.
std::uint64_t PasswordHashChecks();

// Logins that passed, for ten minutes, keyed by a keyed hash of name, password and stored hash (so
// neither a password nor anything that checks one offline stays in memory). Thread-safe.
class TLoginCache {
 public:
  TLoginCache();
  ~TLoginCache();
  TLoginCache(const TLoginCache&) = delete;
  TLoginCache& operator=(const TLoginCache&) = delete;

  std::string Key(const QString& user, const QString& password, const QString& hash) const;
  bool Contains(const std::string& key);
  void Remember(const std::string& key);

 private:
  std::mutex FLock;
  unsigned char FSecret[32];
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> FEntries;
};
