#pragma once
// The agent management window: the operator creates, changes and deletes the agent accounts with
// which recorder clients log in. Login passwords are stored as argon2id hashes, so the list shows a
// mask for them and the password edit starts empty after a pick (empty on a change keeps the stored
// one). Hashing runs off the window thread; the three buttons wait for it.
#include <QAbstractTableModel>

#include "uBaseForm.h"

#include <functional>
#include <optional>
#include <thread>

#include "uDataModule.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The account list: row i shows record i. Password columns never show a stored value.
class TUserListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colUserName = 0, colPassword, colSkypeID, colSkypePassword, colQuitPassword, ColumnCount };
  // What every stored secret looks like in the list, whatever its length.
  static const QString PasswordMask;

  explicit TUserListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Replaces every record (the model owns them).
  void SetUsers(tUserList users);
  void Clear();
  const tUserList& Users() const { return FUsers; }
  const tUserInfoModel* At(int row) const;

 private:
  tUserList FUsers;
};

// A framed window in the compact look; the status bar stays.
class TUserMgrForm : public TBaseForm {
  Q_OBJECT
 public:
  explicit TUserMgrForm(QWidget* owner = nullptr);
  ~TUserMgrForm() override;

  // Opens the window modally and releases it when it closes (main menu, cmdOpenAgentManager).
  static void Execute(QWidget* owner);

  // The list, filled from the database (empty when it is not connected).
  void ReloadAccounts();
  // The list from accounts already read.
  void SetAccounts(tUserList users);
  // Double click on the list (or choosing a row): fills the edits from the selected row and
  // remembers its record.
  void PickSelected();
  // The selected row, -1 when none.
  int SelectedRow() const;
  void btnAddUserClick();
  void btnEditUserClick();
  void btnDeleteClick();

  // An add or change is waiting for its password hash; the buttons are disabled meanwhile.
  bool Busy() const { return FBusy; }
  // The record of the row last picked, while it is still in the list.
  const std::optional<tUserInfoModel>& PickedAgent() const { return FPicked; }
  TUserListModel* Model() const { return FModel; }

  // Where "now" comes from for a new account's creation date; tests set their own.
  void SetClock(std::function<double()> now) { FNow = std::move(now); }

  // Controls, by their layout names.
  QTableView* lvUserList = nullptr;
  QLabel* lbRegUserTips = nullptr;
  QLabel* lbUsername = nullptr;
  QLabel* lbPassword = nullptr;
  QLabel* lbQuitPwd = nullptr;
  QLabel* lbSkypeID = nullptr;
  QLabel* lbSkypePassword = nullptr;
  QLineEdit* edtUsername = nullptr;
  QLineEdit* edtPassword = nullptr;
  QLineEdit* edtQuitPwd = nullptr;
  QLineEdit* edtSkypeID = nullptr;
  QLineEdit* edtSkypePwd = nullptr;
  QPushButton* btnAddUser = nullptr;
  QPushButton* btnEditUser = nullptr;
  QPushButton* btnDelete = nullptr;

  // The whole window, caption and status bars included.
  static constexpr int ClientWidth = 700;
  static constexpr int ClientHeight = 473;
  static constexpr int BottomPanelHeight = 161;

 signals:
  // An add or change has finished (after its message and reload).
  void OperationFinished(bool ok);

 protected:
  void ApplyCaptionLook() override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QWidget* CreateContent();
  tUserInfoModel RecordFromEdits() const;
  // Runs `job` (a database call that may hash) off the window thread, then `done` on it.
  void RunInBackground(std::function<bool()> job, std::function<void(bool)> done);
  void SetBusy(bool busy);
  void RepickAfterReload(const QString& name);

  TUserListModel* FModel = nullptr;
  std::optional<tUserInfoModel> FPicked;
  tUserList FLoaded;  // read by the worker after a change
  std::function<double()> FNow;
  std::thread FWorker;
  bool FBusy = false;
  bool FCloseWhenDone = false;
};
