/*
 * Builds a two-page settings dialog for the listen port and the MP3 recording options, fills it
 * from Config and writes it back on save. The constructor creates the controls, calls FormCreate,
 * selects the first page and then loads the settings. Execute runs a stack instance through
 * TModal. Save goes through StoreSettings, which checks the port, writes each value with Config's
 * setters and announces the change through EventManager before the dialog accepts. The folder
 * button browses for a record folder, creates it when missing and asks again until the folder is
 * writable.
 */
#include "uOptionsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>

#include "EventsManager.h"
#include "ShellUtils.h"
#include "uConfig.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uControls.h"
#include "uModal.h"
#include "utils.h"

namespace {
QString Text(TLangString index) {
  return LanguageManager ? LanguageManager->GetText(index) : QString();
}

// This error text is chosen here rather than through the language tables. One language code gets
// its own string; every other code, or no language manager at all, gets the English one.
QString PortRangeMessage() {
  if (LanguageManager && LanguageManager->LanguageCode() == QLatin1String("cz"))
    return QStringLiteral("监听端口必须是 1 到 65535 之间的数字。");
  return QStringLiteral("The listen port must be a number from 1 to 65535.");
}

// Linear search that returns the position of `value` among the first `count` entries, or -1. For
// example, 22050 in SampleRates gives 3.
int IndexOf(const int* values, int count, int value) {
  for (int i = 0; i < count; ++i)
    if (values[i] == value) return i;
  return -1;
}
}  // namespace

// Item texts are shown untranslated. Item i of each drop-down stores the same-index value of the
// matching numeric array, so texts and values must keep one length and one order.
const char* const TOptionsForm::SampleRateItems[SampleRateCount] = {"8000HZ", "11025HZ", "16000HZ", "22050HZ",
                                                                    "32000HZ"};
const int TOptionsForm::SampleRates[SampleRateCount] = {8000, 11025, 16000, 22050, 32000};
const char* const TOptionsForm::BitRateItems[BitRateCount] = {
    "mbrAuto", "32KBit/s", "40KBit/s", "48KBit/s", "56KBit/s", "64KBit/s",
    "80KBit/s", "96KBit/s", "112KBit/s", "128KBit/s", "144KBit/s", "160KBit/s"};
// "mbrAuto" is stored as 16, what the clients take for automatic.
const int TOptionsForm::BitRates[BitRateCount] = {16, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

TOptionsForm::TOptionsForm(QWidget* owner) : TBaseForm(owner) {
  setObjectName(QStringLiteral("OptionsForm"));
  // Execute owns the window; it is released when Execute returns.
  CloseFreesWindow = false;
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(CreateContent());
  setFixedSize(ClientWidth, ClientHeight);
  // LoadSettings comes last, once every control it fills has been made.
  FormCreate();
  pcOptions->setCurrentIndex(0);
  LoadSettings();
}

void TOptionsForm::ApplyTitle() {
  TBaseForm::ApplyTitle();
  // The caption bar keeps the product title; the taskbar shows the window's own.
  setWindowTitle(Text(lsMenuSettings));
}

void TOptionsForm::ApplyCaptionLook() {
  UseCompactCaption();
}

void TOptionsForm::ApplyStatusBar() {
  StatusBar()->setVisible(false);
}

void TOptionsForm::Execute(QWidget* owner) {
  TOptionsForm form(owner);
  TModal::Exec(&form);
}

QWidget* TOptionsForm::CreateContent() {
  auto* client = new QWidget(ClientArea());
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The page control's tabs look like flat buttons.
  pcOptions = new QTabWidget(client);
  pcOptions->setObjectName(QStringLiteral("pcOptions"));
  pcOptions->setDocumentMode(true);
  pcOptions->setStyleSheet(QStringLiteral(
      "QTabBar::tab { border: 1px solid #a0a0a0; border-radius: 2px; padding: 4px 14px; margin: 4px 2px; "
      "background: #f4f4f4; }"
      "QTabBar::tab:selected { background: #d6e6f5; border-color: #5b8fc7; }"));
  layout->addWidget(pcOptions, 1);

  auto* server = new QWidget;
  server->setObjectName(QStringLiteral("tsServer"));
  pcOptions->addTab(server, Text(lsOptionsServer));
  lbPort = new QLabel(Text(lsOptionsListenPort), server);
  lbPort->setObjectName(QStringLiteral("lbPort"));
  lbPort->setGeometry(24, 28, 90, 24);
  edtPort = new QLineEdit(server);
  edtPort->setObjectName(QStringLiteral("edtPort"));
  edtPort->setGeometry(120, 28, 120, 24);
  // Only digits go in; deleting still works, so the edit can be emptied (which stores 6128).
  edtPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtPort));
  lbPort->setBuddy(edtPort);
  edtPort->setAccessibleName(lbPort->text());

  auto* record = new QWidget;
  record->setObjectName(QStringLiteral("tsRecord"));
  pcOptions->addTab(record, Text(lsOptionsRecording));
  cbConvertAudioFormat = new QCheckBox(Text(lsOptionsCompressMp3), record);
  cbConvertAudioFormat->setObjectName(QStringLiteral("cbConvertAudioFormat"));
  cbConvertAudioFormat->setGeometry(24, 16, 380, 24);
  cbConvertAudioFormat->setAccessibleName(cbConvertAudioFormat->text());

  // Places one label and drop-down pair on the recording page at height y. The new widgets are
  // written back through the reference parameters, so each call fills two members; item texts are
  // taken as Latin-1.
  auto comboRow = [record](QLabel*& label, QComboBox*& combo, const char* labelName, const char* comboName, TLangString text,
                           const char* const* items, int count, int y) {
    label = new QLabel(Text(text), record);
    label->setObjectName(QLatin1String(labelName));
    label->setGeometry(44, y, 80, 24);
    combo = new QComboBox(record);
    combo->setObjectName(QLatin1String(comboName));
    combo->setGeometry(130, y, 140, 24);
    for (int i = 0; i < count; ++i) combo->addItem(QLatin1String(items[i]));
    label->setBuddy(combo);
    combo->setAccessibleName(label->text());
  };
  comboRow(lbMp3SampleRate, cbMp3SampleRate, "lbMp3SampleRate", "cbMp3SampleRate", lsOptionsSampleRate, SampleRateItems,
           SampleRateCount, 48);
  comboRow(lbMp3Birate, cbMp3Birate, "lbMp3Birate", "cbMp3Birate", lsOptionsMp3Bitrate, BitRateItems, BitRateCount, 80);
  // This start state lasts only when there is no Config; LoadSettings sets both drop-downs
  // otherwise.
  cbMp3SampleRate->setCurrentIndex(0);

  lbRecordPathTitle = new QLabel(Text(lsOptionsRecordPath), record);
  lbRecordPathTitle->setObjectName(QStringLiteral("lbRecordPathTitle"));
  lbRecordPathTitle->setGeometry(24, 116, 380, 22);
  EdtRecordPath = new QLineEdit(record);
  EdtRecordPath->setObjectName(QStringLiteral("EdtRecordPath"));
  // The path cannot be typed; it changes only through the folder button, which checks the chosen
  // folder first.
  EdtRecordPath->setReadOnly(true);
  EdtRecordPath->setGeometry(24, 140, 370, 24);
  lbRecordPathTitle->setBuddy(EdtRecordPath);
  EdtRecordPath->setAccessibleName(lbRecordPathTitle->text());
  btnSelectPath = new QPushButton(QStringLiteral("..."), record);
  btnSelectPath->setObjectName(QStringLiteral("btnSelectPath"));
  btnSelectPath->setGeometry(400, 140, 32, 24);
  btnSelectPath->setAutoDefault(false);
  // "..." says nothing to a screen reader: the button is named after what it chooses.
  btnSelectPath->setAccessibleName(lbRecordPathTitle->text());
  btnSelectPath->setAccessibleDescription(QStringLiteral("..."));
  cbCreateuserDir = new QCheckBox(Text(lsOptionsFolderPerAgent), record);
  cbCreateuserDir->setObjectName(QStringLiteral("cbCreateuserDir"));
  cbCreateuserDir->setGeometry(24, 176, 380, 24);
  cbCreateuserDir->setAccessibleName(cbCreateuserDir->text());

  auto* strip = new QWidget(client);
  strip->setObjectName(QStringLiteral("pnlBottom"));
  strip->setFixedHeight(BottomStripHeight);
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(8, 6, 8, 6);
  stripLayout->addStretch(1);
  btnSave = new QPushButton(Text(lsSave), strip);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnCancel = new QPushButton(Text(lsCancel), strip);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // Neither button becomes the default when focused, and each is named for screen readers by its
  // own text.
  for (QPushButton* b : {btnSave, btnCancel}) {
    b->setAutoDefault(false);
    b->setAccessibleName(b->text());
    stripLayout->addWidget(b);
  }
  layout->addWidget(strip);

  // The rate settings matter only when conversion is on, so both drop-downs are enabled together
  // with the box.
  connect(cbConvertAudioFormat, &QCheckBox::toggled, this, [this](bool on) {
    cbMp3SampleRate->setEnabled(on);
    cbMp3Birate->setEnabled(on);
  });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnSelectPath, &QPushButton::clicked, this, [this] { btnSelectPathClick(); });
  return client;
}

void TOptionsForm::LoadSettings() {
  // With no Config the controls keep the state they were built with.
  if (!Config) return;
  edtPort->setText(QString::number(Config->Port));
  cbConvertAudioFormat->setChecked(Config->Compress);
  // The toggle handler runs only on a change; the drop-downs must follow the box either way.
  cbMp3SampleRate->setEnabled(Config->Compress);
  cbMp3Birate->setEnabled(Config->Compress);
  // An unknown sample rate leaves the first item; an unknown bit rate shows 96 kbit/s.
  const int rate = IndexOf(SampleRates, SampleRateCount, Config->SampleRate);
  if (rate >= 0) cbMp3SampleRate->setCurrentIndex(rate);
  // For example, a stored 96 is found at index 7. A stored 100 gives -1 and falls back to
  // DefaultBitRateIndex, also 7, so both cases show 96KBit/s.
  const int bit = IndexOf(BitRates, BitRateCount, Config->Mp3Bit);
  cbMp3Birate->setCurrentIndex(bit >= 0 ? bit : DefaultBitRateIndex);
  EdtRecordPath->setText(Config->RecordPath);
  cbCreateuserDir->setChecked(Config->CreateDir);
}

bool TOptionsForm::StoreSettings() {
  if (!Config) return false;
  // An empty or blank port field stores DefaultPort. Anything else must parse as 1 to 65535, so
  // "0" or "70000" is refused, and focus returns to the edit on the first page.
  int port = DefaultPort;
  const QString portText = edtPort->text().trimmed();
  if (!portText.isEmpty()) {
    bool ok = false;
    port = portText.toInt(&ok);
    // A port the server could never listen on would only show up as a failed start.
    if (!ok || port < 1 || port > 65535) {
      ShowError(this, PortRangeMessage());
      pcOptions->setCurrentIndex(0);
      edtPort->setFocus();
      return false;
    }
  }
  try {
    Config->SetPort(port);
    Config->SetCompress(cbConvertAudioFormat->isChecked());
    // A negative index means the drop-down has no selection, and that setting is then left as it
    // was.
    if (cbMp3SampleRate->currentIndex() >= 0) Config->SetSampleRate(SampleRates[cbMp3SampleRate->currentIndex()]);
    if (cbMp3Birate->currentIndex() >= 0) Config->SetMp3Bit(BitRates[cbMp3Birate->currentIndex()]);
    Config->SetRecordPath(EdtRecordPath->text());
    Config->SetCreateDir(cbCreateuserDir->isChecked());
  } catch (const std::exception& e) {
    ShowError(this, QString::fromUtf8(e.what()));
    return false;
  }
  // Every logged-in client gets the settings again, even when nothing changed.
  if (EventManager) EventManager->SendConfigChanged();
  return true;
}

void TOptionsForm::btnSaveClick() {
  // On failure the dialog stays open, and the reason has already been shown.
  if (StoreSettings()) accept();
}

void TOptionsForm::btnSelectPathClick() {
  const QString folder = ChooseRecordFolder();
  // An empty result means the operator cancelled or no usable folder was found, so the old path
  // stays.
  if (!folder.isEmpty()) EdtRecordPath->setText(folder);
}

QString TOptionsForm::ChooseRecordFolder() {
  const QString title = Text(lsOptionsRecordPath);
  // Trimming makes a blank answer count as cancelled.
  QString candidate = TShellUtils::BrowseForFolder(this, title).trimmed();
  if (candidate.isEmpty()) return QString();
  // A missing folder is created. If creating it fails, the choice is dropped without asking again.
  if (!QFileInfo(candidate).isDir() && !TUtils::CreateFolder(candidate)) return QString();
  // Recordings must be writable where they are filed; ask again until the folder is, or the
  // operator gives up. (Windows XP had no per-folder write protection worth testing.)
  if (TUtils::IsWindowsXP()) return candidate;
  // Each failed write check opens the browser again. Cancelling it gives an empty text, which ends
  // the loop with an empty result.
  while (!candidate.isEmpty() && !TUtils::IsFolderWritable(candidate))
    candidate = TShellUtils::BrowseForFolder(this, title).trimmed();
  return candidate;
}
