#include "uLog.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <QFileInfo>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {
std::mutex g_lock;
std::shared_ptr<spdlog::logger> g_logger;  // guarded by g_lock; copied out before use
std::atomic<bool> g_echo{false};

std::shared_ptr<spdlog::logger> Current() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_logger;
}
}  // namespace

bool tLogManager::Open(const QString& file) {
  try {
    // A log file the server creates (the first, or a new one after rotation) is private to its user.
    spdlog::file_event_handlers handlers;
#ifndef _WIN32
    auto created = std::make_shared<bool>(false);
    handlers.before_open = [created](const spdlog::filename_t& name) {
      *created = !QFileInfo::exists(QString::fromStdString(name));
    };
    handlers.after_open = [created](const spdlog::filename_t&, std::FILE* f) {
      if (*created) ::fchmod(::fileno(f), S_IRUSR | S_IWUSR);
    };
#endif
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.toStdString(), 5 * 1024 * 1024, 3,
                                                                        false, handlers);
    auto logger = std::make_shared<spdlog::logger>("zelk", sink);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%L] [%t] %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    std::lock_guard<std::mutex> guard(g_lock);
    g_logger = std::move(logger);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log file %s cannot be opened: %s\n", file.toLocal8Bit().constData(), e.what());
    return false;
  }
}

void tLogManager::Close() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_logger) g_logger->flush();
  g_logger.reset();
}

void tLogManager::SetEcho(bool on) { g_echo = on; }

QString tLogManager::Format(std::initializer_list<TLogItem> values) {
  QString line;
  for (const TLogItem& item : values) {
    if (!line.isEmpty()) line += QLatin1Char(' ');
    // Names and paths come from the network: a control character in one must not start a line of
    // its own that reads like an entry.
    for (QChar c : item.Text()) {
      if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
      else
        line += c;
    }
  }
  return line;
}

void tLogManager::Log(std::initializer_list<TLogItem> values, int level) {
  auto logger = Current();
  const bool echo = g_echo.load(std::memory_order_relaxed);
  if (!logger && !echo) return;
  try {
    const std::string line = Format(values).toStdString();
    if (logger) logger->log(level >= LOG_ERROR ? spdlog::level::err : spdlog::level::info, line);
    if (echo) std::fprintf(stderr, "%s\n", line.c_str());
  } catch (...) {
    // Logging never fails for the caller.
  }
}
