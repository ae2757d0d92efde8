// The entry points the main menu uses: each opens its own window modally and releases it afterwards.
#include "OperatorTestEnv.h"
#include "UserMgr.h"
#include "uCleanDBForm.h"
#include "uModal.h"
#include "uOptionsForm.h"

#include <QPointer>

TEST(OperatorWindowsOpen, EachEntryPointRunsItsWindowModallyAndReleasesIt) {
  TOperatorEnv env;
  env.AddAccount("alice");
  QWidget owner;
  struct TCase {
    const char* Class;
    std::function<void(QWidget*)> Execute;
  };
  const TCase cases[] = {
      {"TUserMgrForm", &TUserMgrForm::Execute},
      {"TOptionsForm", &TOptionsForm::Execute},
      {"TCleanupDBForm", &TCleanupDBForm::Execute},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class);
    QPointer<QWidget> shown;
    QString className;
    QWidget* parent = nullptr;
    const TModal::TRunner old = TModal::SetRunner([&](QWidget* w) {
      shown = w;
      className = QString::fromLatin1(w->metaObject()->className());
      parent = w->parentWidget();
    });
    c.Execute(&owner);
    TModal::SetRunner(old);
    EXPECT_EQ(className, c.Class);
    EXPECT_EQ(parent, &owner);
    EXPECT_TRUE(shown.isNull());  // released when Execute returned
  }
}
