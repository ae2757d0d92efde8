#pragma once
// Process-wide objects the operator windows read (language table, settings), set up for one test
// and cleared again.
#include <QDir>
#include <QTemporaryDir>

#include <memory>

#include "uConfig.h"
#include "uLanguageManager.h"

class TWindowsTestEnv {
 public:
  TWindowsTestEnv() {
    language_ = std::make_unique<tLanguageManager>();
    language_->SetLanguage(QStringLiteral("cz"));
    LanguageManager = language_.get();
    config_ = std::make_unique<TConfig>(dir_.filePath(QStringLiteral("Server_config.ini")), dir_.path());
    Config = config_.get();
  }
  ~TWindowsTestEnv() {
    if (Config == config_.get()) Config = nullptr;
    if (LanguageManager == language_.get()) LanguageManager = nullptr;
  }
  QString Folder() const { return dir_.path(); }
  tLanguageManager& Language() { return *language_; }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<tLanguageManager> language_;
  std::unique_ptr<TConfig> config_;
};
