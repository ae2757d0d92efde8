#pragma once
// The options window: the agent listen port and the recording settings the server pushes to every
// recorder client. Saving writes through the configuration setters (each writes its key only when
// the value changed) and then announces the change, upon which every logged-in client is sent the
// settings again.
#include "uBaseForm.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

// A framed window in the compact look, without a status bar.
class TOptionsForm : public TBaseForm {
  Q_OBJECT
 public:
  explicit TOptionsForm(QWidget* owner = nullptr);

  // Opens the window modally and releases it when it closes (main menu).
  static void Execute(QWidget* owner);

  // The drop-downs' items in list order and the values they store.
  static constexpr int SampleRateCount = 5;
  static constexpr int BitRateCount = 12;
  static const char* const SampleRateItems[SampleRateCount];
  static const int SampleRates[SampleRateCount];
  static const char* const BitRateItems[BitRateCount];
  static const int BitRates[BitRateCount];
  // Shown when the stored bit rate is not in the list ("96KBit/s").
  static constexpr int DefaultBitRateIndex = 7;
  // Stored when the port edit holds no number.
  static constexpr int DefaultPort = 6128;

  void LoadSettings();
  // Writes the settings in their order and announces the change. False, with the operator told
  // why, when the port is out of range or the configuration file cannot be written; the settings
  // after a failed one are then not stored and nothing is announced.
  bool StoreSettings();
  void btnSaveClick();
  void btnSelectPathClick();

  // Controls, by their layout names.
  QTabWidget* pcOptions = nullptr;
  QLabel* lbPort = nullptr;
  QLineEdit* edtPort = nullptr;
  QCheckBox* cbConvertAudioFormat = nullptr;
  QLabel* lbMp3SampleRate = nullptr;
  QComboBox* cbMp3SampleRate = nullptr;
  QLabel* lbMp3Birate = nullptr;
  QComboBox* cbMp3Birate = nullptr;
  QLabel* lbRecordPathTitle = nullptr;
  QLineEdit* EdtRecordPath = nullptr;
  QPushButton* btnSelectPath = nullptr;
  QCheckBox* cbCreateuserDir = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;

  static constexpr int ClientWidth = 459;
  static constexpr int ClientHeight = 330;
  static constexpr int BottomStripHeight = 41;

 protected:
  void ApplyTitle() override;
  void ApplyCaptionLook() override;
  void ApplyStatusBar() override;

 private:
  QWidget* CreateContent();
  // The candidate folder, created when missing and writable; empty when the operator gave up.
  QString ChooseRecordFolder();
};
