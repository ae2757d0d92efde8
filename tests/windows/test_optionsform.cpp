// The options window: what it shows for stored settings, what it writes, and that every logged-in
// client is sent the settings after a save.
#include "OperatorTestEnv.h"
#include "uControls.h"
#include "uOptionsForm.h"
#include "utils.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace std::chrono_literals;

namespace {
class OptionsFormTest : public ::testing::Test {
 protected:
  // The event source on the hub counts config-change notices; each successful save should raise
  // the count by exactly one.
  void SetUp() override {
    source = new TEventSource("Test", &env.Hub);
    source->OnConfigChanged = [this](TEventSource*) { ++configChanged; };
  }
  // Clicks the save button as the operator would, so the form's own checks run.
  void Save(TOptionsForm& form) { QTest::mouseClick(form.btnSave, Qt::LeftButton); }
  // Empties the field, then types key by key so the edit's input filter sees each character. The
  // case that types "8a0-8 0" shows "8080" this way.
  void SetPortText(TOptionsForm& form, const QString& text) {
    form.edtPort->selectAll();
    QTest::keyClick(form.edtPort, Qt::Key_Delete);
    QTest::keyClicks(form.edtPort, text);
  }

  TOperatorEnv env;
  TEventSource* source = nullptr;
  int configChanged = 0;
};
}  // namespace

TEST_F(OptionsFormTest, ShowsStoredValuesAndSavesWhatItShows) {
  struct TCase {
    QByteArray Ini;
    QString Rate, Bit;
    int SavedRate, SavedBit;
  };
  // A stored rate of 44100 shows and saves as 8000HZ, and a stored bit value of 17 as 96KBit/s. A
  // bit value of 16 is the one behind mbrAuto, while 32000 and 160 are kept as they are.
  const TCase cases[] = {
      {"[RECORDCONFIG]\r\nSAMPLERATE=44100\r\nMP3BIT=17\r\n", "8000HZ", "96KBit/s", 8000, 96},
      {"[RECORDCONFIG]\r\nSAMPLERATE=22050\r\nMP3BIT=16\r\n", "22050HZ", "mbrAuto", 22050, 16},
      {"[RECORDCONFIG]\r\nSAMPLERATE=32000\r\nMP3BIT=160\r\n", "32000HZ", "160KBit/s", 32000, 160},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ini.toStdString());
    // Each case starts from its own configuration file.
    env.UseConfig(c.Ini);
    TOptionsForm form;
    form.show();
    EXPECT_EQ(form.cbMp3SampleRate->currentText(), c.Rate);
    EXPECT_EQ(form.cbMp3Birate->currentText(), c.Bit);
    Save(form);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(Config->SampleRate, c.SavedRate);
    EXPECT_EQ(Config->Mp3Bit, c.SavedBit);
    // Reading the file again with a fresh TConfig proves the shown values were written, not only
    // kept in memory.
    TConfig reread(env.IniPath, env.Dir.filePath("docs"));
    EXPECT_EQ(reread.SampleRate, c.SavedRate);
    EXPECT_EQ(reread.Mp3Bit, c.SavedBit);
  }
}

TEST_F(OptionsFormTest, OpensOnTheFirstTabWithTheStoredSettings) {
  const QString folder = QDir::toNativeSeparators(env.Dir.filePath("rec"));
  // COMPRESS=0 disables both MP3 drop-downs, while their stored values are still shown.
  env.UseConfig("[SERVER]\r\nPORT=8080\r\nRECORDPATH=" + folder.toUtf8() +
                "\r\n[RECORDCONFIG]\r\nCOMPRESS=0\r\nCREATEDIR=0\r\nMP3BIT=64\r\nSAMPLERATE=16000\r\n");
  TOptionsForm form;
  form.show();
  EXPECT_EQ(form.windowTitle(), "设置");  // the taskbar's; the caption bar shows the product title
  EXPECT_EQ(form.CaptionBar()->Title(), env.Text(8));
  EXPECT_TRUE(form.CaptionBar()->Compact());
  EXPECT_EQ(form.CaptionBar()->height(), TCaptionBar::CompactHeight);
  EXPECT_FALSE(form.StatusBar()->isVisible());
  EXPECT_EQ(form.size(), QSize(TOptionsForm::ClientWidth, TOptionsForm::ClientHeight));
  EXPECT_EQ(form.pcOptions->currentIndex(), 0);
  EXPECT_EQ(form.pcOptions->tabText(0), "服务器设置");
  EXPECT_EQ(form.pcOptions->tabText(1), "录音设置");
  EXPECT_EQ(form.edtPort->text(), "8080");
  EXPECT_FALSE(form.cbConvertAudioFormat->isChecked());
  EXPECT_FALSE(form.cbMp3SampleRate->isEnabled());
  EXPECT_FALSE(form.cbMp3Birate->isEnabled());
  EXPECT_EQ(form.cbMp3SampleRate->currentText(), "16000HZ");
  EXPECT_EQ(form.cbMp3Birate->currentText(), "64KBit/s");
  EXPECT_EQ(form.EdtRecordPath->text(), folder);
  EXPECT_TRUE(form.EdtRecordPath->isReadOnly());
  EXPECT_FALSE(form.cbCreateuserDir->isChecked());
  // The bit-rate list holds exactly these twelve items in this order.
  const QStringList bitItems{"mbrAuto",  "32KBit/s", "40KBit/s",  "48KBit/s",  "56KBit/s",  "64KBit/s",
                             "80KBit/s", "96KBit/s", "112KBit/s", "128KBit/s", "144KBit/s", "160KBit/s"};
  ASSERT_EQ(form.cbMp3Birate->count(), bitItems.size());
  for (int i = 0; i < bitItems.size(); ++i) EXPECT_EQ(form.cbMp3Birate->itemText(i), bitItems[i]);
}

TEST_F(OptionsFormTest, TheCompressionBoxEnablesTheDropDownsWhoseValuesAreStoredEitherWay) {
  TOptionsForm form;
  form.show();
  form.pcOptions->setCurrentIndex(1);
  ASSERT_TRUE(form.cbConvertAudioFormat->isChecked());  // the default
  EXPECT_TRUE(form.cbMp3Birate->isEnabled());
  // Index 0 is mbrAuto and index 3 of the rate list is 22050HZ; they are saved below as 16 and
  // 22050.
  form.cbMp3Birate->setCurrentIndex(0);
  form.cbMp3SampleRate->setCurrentIndex(3);
  // Clicked six pixels in from the left edge, on the check box's indicator, so the click toggles
  // it.
  QTest::mouseClick(form.cbConvertAudioFormat, Qt::LeftButton, {}, QPoint(6, form.cbConvertAudioFormat->height() / 2));
  EXPECT_FALSE(form.cbMp3SampleRate->isEnabled());
  EXPECT_FALSE(form.cbMp3Birate->isEnabled());
  // Unchecking disables the drop-downs, but their values are stored all the same.
  Save(form);
  EXPECT_FALSE(Config->Compress);
  EXPECT_EQ(Config->Mp3Bit, 16);
  EXPECT_EQ(Config->SampleRate, 22050);
  EXPECT_TRUE(env.IniBytes().contains("COMPRESS=0"));
}

TEST_F(OptionsFormTest, ThePortEdit) {
  struct TCase {
    QString Typed;
    QString Shown;
    bool Saved;
    int Port;
  };
  // Ports from 1 to 65535 are accepted. 0, 70000 and an eleven-digit number are refused with an
  // error naming 65535, and an empty field stores the default 6128.
  const TCase cases[] = {
      {"", "", true, 6128},            // emptied: the default port
      {"8a0-8 0", "8080", true, 8080},  // only digits go in
      {"65535", "65535", true, 65535},
      {"70000", "70000", false, 0},
      {"0", "0", false, 0},
      {"99999999999", "99999999999", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    // Each case rewrites the configuration and clears earlier boxes and counts, so no case sees
    // another's results.
    env.UseConfig("[SERVER]\r\nPORT=7000\r\n");
    env.Boxes.clear();
    configChanged = 0;
    TOptionsForm form;
    form.show();
    SetPortText(form, c.Typed);
    EXPECT_EQ(form.edtPort->text(), c.Shown);
    Save(form);
    // An accepted port is kept in memory, written to the file and pushed to the clients once.
    if (c.Saved) {
      EXPECT_TRUE(env.Boxes.empty());
      EXPECT_EQ(Config->Port, c.Port);
      EXPECT_EQ(TConfig(env.IniPath, env.Dir.filePath("docs")).Port, c.Port);
      EXPECT_EQ(configChanged, 1);
      continue;
    }
    ASSERT_EQ(env.Boxes.size(), 1u);
    EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkError);
    EXPECT_TRUE(env.Boxes[0].Text.contains("65535"));
    // A refused port keeps the window open, leaves the file byte for byte as it was and pushes
    // nothing.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(env.IniBytes(), "[SERVER]\r\nPORT=7000\r\n");
    EXPECT_EQ(configChanged, 0);
  }
}

TEST_F(OptionsFormTest, CancelWritesAndSendsNothing) {
  TOptionsForm form;
  form.show();
  SetPortText(form, "9000");
  form.cbConvertAudioFormat->setChecked(false);
  form.cbMp3Birate->setCurrentIndex(2);
  form.cbCreateuserDir->setChecked(false);
  // Cancel writes no configuration file, and Port keeps its default of 6128.
  QTest::mouseClick(form.btnCancel, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Rejected);
  EXPECT_FALSE(QFile::exists(env.IniPath));
  EXPECT_EQ(Config->Port, 6128);
  EXPECT_EQ(configChanged, 0);
}

// Saving unchanged settings writes no key (no file appears) and still sends every logged-in client
// the settings; a connection that has not logged in gets nothing.
TEST_F(OptionsFormTest, SavingUnchangedValuesStillPushesTheSettingsToEveryLoggedInClient) {
  env.AddAccount("alice");
  env.AddAccount("bob");
  env.StartServer();
  TAgentClient alice, bob, stranger;
  // The clients connect and log in through RunBeside; the stranger connects but never logs in.
  RunBeside([&] {
    ASSERT_TRUE(alice.Connect("127.0.0.1", env.Port));
    ASSERT_TRUE(bob.Connect("127.0.0.1", env.Port));
    ASSERT_TRUE(stranger.Connect("127.0.0.1", env.Port));
    ASSERT_TRUE(alice.Login("alice", "pw"));
    ASSERT_TRUE(bob.Login("bob", "pw"));
  });
  TOptionsForm form;
  form.show();
  Save(form);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  // Default values saved unchanged write nothing, yet the push still goes out once.
  EXPECT_FALSE(QFile::exists(env.IniPath));
  EXPECT_EQ(configChanged, 1);

  std::optional<TAgentMessage> toAlice, toBob, toStranger;
  RunBeside([&] {
    // Each logged-in client must get a CMD_CONFIG command within five seconds; the stranger gets
    // 300 ms to receive anything at all.
    toAlice = alice.ReceiveCommand(CMD_CONFIG, 5s);
    toBob = bob.ReceiveCommand(CMD_CONFIG, 5s);
    toStranger = stranger.Receive(300ms);
  });
  for (const auto& m : {toAlice, toBob}) {
    ASSERT_TRUE(m);
    const auto r = m->As<TConfigRecord>();
    // The pushed record carries the default values: compression on, 32 and 11025.
    EXPECT_EQ(r.Compress, 1);
    EXPECT_EQ(r.Mp3Bit, 32);
    EXPECT_EQ(r.SampleRate, 11025);
  }
  EXPECT_FALSE(toStranger);
}

TEST_F(OptionsFormTest, AConfigurationFileThatCannotBeWrittenKeepsTheWindowOpen) {
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
  };
  const TCase cases[] = {
      {"read-only file",
       [&] {
         env.UseConfig("[SERVER]\r\nPORT=7000\r\n");
         QFile::setPermissions(env.IniPath, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
       }},
      // Also unwritable for a superuser, who may write read-only files.
      {"a folder in its place", [&] {
         ASSERT_TRUE(QDir(env.Dir.path()).mkpath("asfolder/Server_config.ini"));
         env.UseConfig({}, env.Dir.filePath("asfolder/Server_config.ini"));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    {
      QFile probe(env.IniPath);
      if (probe.open(QIODevice::ReadWrite)) continue;  // a superuser writes read-only files anyway
    }
    env.Boxes.clear();
    configChanged = 0;
    // The file's bytes and the port in memory are captured first, so the failed save can be shown
    // to have changed neither.
    const QByteArray before = env.IniBytes();
    const int port = Config->Port;
    TOptionsForm form;
    form.show();
    SetPortText(form, "8081");
    form.cbConvertAudioFormat->setChecked(false);
    Save(form);
    ASSERT_EQ(env.Boxes.size(), 1u);
    EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkError);
    // The error names the configuration file.
    EXPECT_TRUE(env.Boxes[0].Text.contains("Server_config.ini"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_EQ(configChanged, 0);
    EXPECT_EQ(Config->Port, port);
    EXPECT_TRUE(Config->Compress);  // not reached after the failed port
    EXPECT_EQ(env.IniBytes(), before);
  }
}

TEST_F(OptionsFormTest, ChoosingTheRecordFolder) {
  const QString existing = QDir::toNativeSeparators(env.Dir.filePath("existing"));
  const QString fresh = QDir::toNativeSeparators(env.Dir.filePath("fresh"));
  const QString unmakeable = QDir::toNativeSeparators(env.Dir.filePath("no/such/parent"));
  QDir().mkpath(existing);
  TOptionsForm form;
  form.show();
  // The edit's starting text, which every refused or cancelled choice must leave in place.
  const QString original = form.EdtRecordPath->text();

  TShellUtils::SetNextBrowseAnswer("");  // cancelled
  QTest::mouseClick(form.btnSelectPath, Qt::LeftButton);
  EXPECT_EQ(form.EdtRecordPath->text(), original);

  // A path whose parent folders do not exist is refused, and the edit keeps its text.
  TShellUtils::SetNextBrowseAnswer(unmakeable);
  QTest::mouseClick(form.btnSelectPath, Qt::LeftButton);
  EXPECT_EQ(form.EdtRecordPath->text(), original);

  // Surrounding spaces are trimmed, and a folder that does not exist yet is created.
  TShellUtils::SetNextBrowseAnswer("  " + fresh + " ");
  QTest::mouseClick(form.btnSelectPath, Qt::LeftButton);
  EXPECT_EQ(form.EdtRecordPath->text(), fresh);
  EXPECT_TRUE(QFileInfo(fresh).isDir());

  TShellUtils::SetNextBrowseAnswer(existing);
  QTest::mouseClick(form.btnSelectPath, Qt::LeftButton);
  EXPECT_EQ(form.EdtRecordPath->text(), existing);
  EXPECT_EQ(Config->RecordPath, original);  // nothing is stored before saving
  Save(form);
  EXPECT_EQ(Config->RecordPath, existing);
}

// A folder where nothing can be written makes the picker open again until the operator picks a
// writable one or gives up.
TEST_F(OptionsFormTest, AnUnwritableFolderIsAskedForAgain) {
  const QString locked = env.Dir.filePath("locked");
  const QString good = QDir::toNativeSeparators(env.Dir.filePath("good"));
  QDir().mkpath(locked);
  QDir().mkpath(good);
  // The owner may only read and enter the folder, so an ordinary user cannot write into it.
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // A superuser writes into read-only folders; the process table takes no files from anyone.
  QString unwritable = QDir::toNativeSeparators(locked);
  if (TUtils::IsFolderWritable(unwritable)) unwritable = "/proc";
  // When no folder here is unwritable for this user, the test is skipped rather than passing on a
  // writable folder.
  if (!QFileInfo(unwritable).isDir() || TUtils::IsFolderWritable(unwritable)) GTEST_SKIP() << "no unwritable folder";
  TOptionsForm form;
  form.show();
  const QString original = form.EdtRecordPath->text();
  // Answers are queued in the order the picker will open: two refusals, then a writable folder,
  // all used by one click.
  TShellUtils::SetNextBrowseAnswer(unwritable);
  TShellUtils::SetNextBrowseAnswer(unwritable);
  TShellUtils::SetNextBrowseAnswer(good);
  QTest::mouseClick(form.btnSelectPath, Qt::LeftButton);
  EXPECT_EQ(form.EdtRecordPath->text(), good);
  // A refusal followed by a cancel leaves the folder chosen before.
  TShellUtils::SetNextBrowseAnswer(unwritable);
  TShellUtils::SetNextBrowseAnswer("");  // gives up
  QTest::mouseClick(form.btnSelectPath, Qt::LeftButton);
  EXPECT_EQ(form.EdtRecordPath->text(), good);
}

TEST_F(OptionsFormTest, EveryControlHasASpokenName) {
  TOptionsForm form;
  form.show();
  const QList<QPair<QWidget*, QString>> named{
      {form.edtPort, "监听端口"},          {form.cbConvertAudioFormat, "将录音压缩为MP3"},
      {form.cbMp3SampleRate, "采样率"},    {form.cbMp3Birate, "编码"},
      {form.EdtRecordPath, "录音存储路径"}, {form.btnSelectPath, "录音存储路径"},
      {form.cbCreateuserDir, "每个坐席建立单独文件夹"}, {form.btnSave, "保存"},
      {form.btnCancel, "取消"}};
  // Each control must be announced by the name shown beside it; the folder edit and its button
  // share one name.
  for (const auto& [w, name] : named) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    // Under X11 a drop-down's name is its current item; its label comes through the label relation.
    QString spoken = a->text(QAccessible::Name);
    if (a->role() == QAccessible::ComboBox) {
      spoken.clear();
      // The last labelling object found is taken as the name.
      for (const auto& [other, relation] : a->relations(QAccessible::Label)) spoken = other->text(QAccessible::Name);
    }
    EXPECT_EQ(spoken, name) << w->objectName().toStdString();
  }
  QAccessibleInterface* save = QAccessible::queryAccessibleInterface(form.btnSave);
  ASSERT_TRUE(save->actionInterface());
  // Pressing save through accessibility must end with the dialog accepted and the settings pushed
  // once. The result is polled because the press may complete after doAction returns.
  save->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(WaitUntil([&] { return form.result() == QDialog::Accepted; }));
  EXPECT_EQ(configChanged, 1);
}
