// The operator windows: the agent management window with a few accounts (and one picked), the options
// window on both tabs, the clean-up window, and the message boxes they show.
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include "EventsManager.h"
#include "Gallery.h"
#include "UserMgr.h"
#include "uCleanDBForm.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uOptionsForm.h"

namespace {
void SaveBox(TGallery& gallery, const QString& name, TDialogMgr::TKind kind, const QString& text) {
  // As the program shows them: the fixed caption, the icon, one OK button.
  QMessageBox box(kind == TDialogMgr::dkError ? QMessageBox::Critical : QMessageBox::Information,
                  TDialogMgr::Caption(kind), text, QMessageBox::Ok);
  gallery.Save(name, &box);
}
}  // namespace

ZELK_GALLERY_PAGE(operator_windows) {
  // Everything lives in a temporary folder: the gallery never touches the operator's files.
  QTemporaryDir dir;
  tLanguageManager lang;
  lang.SetLanguage(QStringLiteral("cz"));
  tLanguageManager* oldLang = LanguageManager;
  LanguageManager = &lang;
  TConfig config(dir.filePath(QStringLiteral("Server_config.ini")), dir.path());
  TConfig* oldConfig = Config;
  Config = &config;
  TDataModule1::SetPasswordHashLimits(1, 8192);
  TDataModule1 db;
  TDataModule1* oldDb = DataModule1;
  if (db.ConnectDatabase(dir.filePath(QStringLiteral("gallery.db")))) DataModule1 = &db;
  const struct {
    const char* Name;
    const char* SkypeId;
    const char* SkypePassword;
    const char* QuitPassword;
  } accounts[] = {
      {"张伟", "zhangwei.cc", "sk-8841", "0000"},
      {"李娜", "lina.callcentre", "sk-2290", ""},
      {"wangfang", "", "", "1234"},
      {"刘洋", "liuyang.cc", "sk-1177", "5678"},
      {"chenjie", "chenjie.cc", "sk-3306", ""},
  };
  for (const auto& a : accounts) {
    tUserInfoModel u;
    u.username = QString::fromUtf8(a.Name);
    u.password = QStringLiteral("pw");
    u.skypeid = QString::fromUtf8(a.SkypeId);
    u.skypepassword = QString::fromUtf8(a.SkypePassword);
    u.quitpassword = QString::fromUtf8(a.QuitPassword);
    u.createdate = NowOleDate();
    db.AddUser(u);
  }

  {
    TUserMgrForm form;
    gallery.Save(QStringLiteral("operator-accounts"), &form);
    form.lvUserList->selectRow(1);
    form.PickSelected();
    gallery.Save(QStringLiteral("operator-accounts-picked"), &form);
  }
  {
    TOptionsForm form;
    gallery.Save(QStringLiteral("operator-options-server"), &form);
    form.pcOptions->setCurrentIndex(1);
    gallery.Save(QStringLiteral("operator-options-recording"), &form);
  }
  {
    TCleanupDBForm form;
    gallery.Save(QStringLiteral("operator-cleanup"), &form);
  }
  SaveBox(gallery, QStringLiteral("operator-error-box"), TDialogMgr::dkError, lang.GetText(44));
  SaveBox(gallery, QStringLiteral("operator-info-box"), TDialogMgr::dkInfo, lang.GetText(46));

  DataModule1 = oldDb;
  Config = oldConfig;
  LanguageManager = oldLang;
}
