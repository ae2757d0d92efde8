/*
 * Checks the about window's look: fixed size, compact caption bar, hidden status bar, title font
 * and colour, and the texts of its labels. It also checks that a screen reader can reach those
 * texts. A second test checks that Execute hands the window, parented to the given owner, to the
 * modal runner and destroys it once the runner returns.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <functional>

#include "WindowsTestEnv.h"
#include "uAboutForm.h"
#include "uControls.h"
#include "uModal.h"

namespace {
// Collects the names of the readable texts under an accessible object.
void CollectTexts(QAccessibleInterface* node, QStringList& out, int depth = 0) {
  // Null children are skipped, and the recursion stops below nine levels.
  if (!node || depth > 8) return;
  if (node->role() == QAccessible::StaticText) out << node->text(QAccessible::Name);
  for (int i = 0; i < node->childCount(); ++i) CollectTexts(node->child(i), out, depth + 1);
}
}  // namespace

TEST(AboutForm, ShowsTitleVersionAndNoticeInTheCompactFrame) {
  TWindowsTestEnv env;
  TAboutForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.size(), QSize(489, 270));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // fixed size
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("ZelkServer 录音服务器"));
  EXPECT_EQ(form.CaptionBar()->Title(), QString::fromUtf8("关于"));
  EXPECT_TRUE(form.CaptionBar()->Compact());
  EXPECT_EQ(form.CaptionBar()->height(), 30);
  EXPECT_FALSE(form.StatusBar()->isVisible());

  EXPECT_EQ(form.lbTitle()->text(), QString::fromUtf8("ZelkServer 录音服务器"));
  EXPECT_TRUE(form.lbTitle()->font().bold());
  EXPECT_EQ(form.lbTitle()->font().pixelSize(), 24);
  EXPECT_EQ(form.lbTitle()->font().family(), "Tahoma");
  const QColor ink = form.lbTitle()->palette().color(QPalette::WindowText);
  // Only a green-dominated colour is required, not an exact shade.
  EXPECT_GT(ink.green(), 100);
  EXPECT_LT(ink.red(), 60);
  EXPECT_LT(ink.blue(), 60);
  EXPECT_EQ(form.lbVersion()->text(), QString::fromUtf8("版本:1.0"));
  EXPECT_GT(form.lbVersion()->geometry().top(), form.lbTitle()->geometry().top());  // under the title
  EXPECT_EQ(form.lbCopywright()->text(), LanguageManager->GetText(94));
  EXPECT_EQ(form.Picture()->pixmap().size(), QSize(129, 128));

  // A dialog whose texts a screen reader can read.
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(&form);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->role(), QAccessible::Dialog);
  QStringList texts;
  CollectTexts(box, texts);
  EXPECT_TRUE(texts.contains(form.lbTitle()->text()));
  EXPECT_TRUE(texts.contains(form.lbVersion()->text()));
  EXPECT_TRUE(texts.contains(form.lbCopywright()->text()));
}

TEST(AboutForm, ExecuteShowsItModallyAndDestroysItAfterwards) {
  TWindowsTestEnv env;
  QWidget owner;
  QPointer<QWidget> seen;
  // The runner stands in for the modal loop, so Execute returns at once. QPointer turns null once
  // the window is deleted.
  auto previous = TModal::SetRunner([&](QWidget* window) {
    seen = window;
    EXPECT_NE(qobject_cast<TAboutForm*>(window), nullptr);
    EXPECT_EQ(window->parentWidget(), &owner);
  });
  TAboutForm::Execute(&owner);
  // Restoring the previous runner keeps later tests on the usual modal behaviour.
  TModal::SetRunner(previous);
  EXPECT_TRUE(seen.isNull());  // gone once the showing ended
}
