/*
 * Shows every account in a read-only table and edits one account at a time through the fields
 * below it. Choosing a row copies that account into the fields and into FPicked, a copy that is
 * kept across reloads and rebound by name after each one. Adding and changing an account run on a
 * worker thread through RunInBackground. The worker also reads the new account list and hands it
 * back on the window thread through FLoaded before the completion handler applies it. Deleting
 * runs directly on the window thread. While a worker runs, the buttons are disabled and a close
 * request is held until its result has been applied.
 */
#include "UserMgr.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

#include "EventsManager.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uModal.h"

namespace {
// Returns empty text when no language manager exists.
QString Text(TLangString index) {
  return LanguageManager ? LanguageManager->GetText(index) : QString();
}

// A screen reader speaks the label without the marks that flag required fields.
QString SpokenName(const QString& label) {
  // Example: "Password *" loses the mark and the trailing space and is spoken as "Password"; a
  // line break becomes a space.
  QString name = label;
  name.remove(QLatin1Char('*'));
  name.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return name.trimmed();
}

// An unset secret shows empty and a set one shows the fixed mask, so neither its length nor its
// text reaches the screen.
QString Masked(const QString& secret) {
  return secret.isEmpty() ? QString() : TUserListModel::PasswordMask;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

const QString TUserListModel::PasswordMask = QStringLiteral("******");

TUserListModel::TUserListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TUserListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(FUsers.size());
}

int TUserListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant TUserListModel::data(const QModelIndex& index, int role) const {
  const tUserInfoModel* u = index.isValid() ? At(index.row()) : nullptr;
  // Only display and accessible text are given, so a screen reader hears the same masked values
  // the eye sees.
  if (!u || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return QVariant();
  switch (index.column()) {
    case colUserName:
      return u->username;
    case colPassword:
      // What is stored is a hash (or a legacy row's plain text): neither is for the screen.
      return PasswordMask;
    case colSkypeID:
      return u->skypeid;
    case colSkypePassword:
      return Masked(u->skypepassword);
    case colQuitPassword:
      return Masked(u->quitpassword);
    default:
      return QVariant();
  }
}

QVariant TUserListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const TLangString captions[ColumnCount] = {lsUserColAccount, lsUserColPassword, lsUserColSkypeId,
                                                     lsUserColSkypePassword, lsUserColQuitPassword};
  // A section outside the caption table yields an empty variant.
  return section >= 0 && section < ColumnCount ? Text(captions[section]) : QVariant();
}

void TUserListModel::SetUsers(tUserList users) {
  // The reset tells attached views to drop their rows and selection; FPicked is a separate copy
  // and is untouched.
  beginResetModel();
  FUsers = std::move(users);
  endResetModel();
}

void TUserListModel::Clear() {
  SetUsers({});
}

const tUserInfoModel* TUserListModel::At(int row) const {
  // The returned pointer points into FUsers and is valid only until the next SetUsers.
  return row >= 0 && row < static_cast<int>(FUsers.size()) ? &FUsers[static_cast<std::size_t>(row)] : nullptr;
}

// ---------------------------------------------------------------------------------------------

TUserMgrForm::TUserMgrForm(QWidget* owner) : TBaseForm(owner), FNow(&NowOleDate) {
  setObjectName(QStringLiteral("UserMgrForm"));
  // Execute owns the window; it is released when Execute returns.
  CloseFreesWindow = false;
  FModel = new TUserListModel(this);
  auto* layout = new QVBoxLayout(ClientArea());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(CreateContent());
  setFixedSize(ClientWidth, ClientHeight);
  FormCreate();
  // The first load runs on the window thread, before the dialog is shown.
  ReloadAccounts();
}

void TUserMgrForm::ApplyCaptionLook() {
  UseCompactCaption();
}

TUserMgrForm::~TUserMgrForm() {
  // Joining here keeps the form alive until the worker, which uses this, has ended.
  if (FWorker.joinable()) FWorker.join();
}

void TUserMgrForm::Execute(QWidget* owner) {
  // The form lives on the stack for the whole modal run and is destroyed when Execute returns.
  TUserMgrForm form(owner);
  // Centred on the desktop, whatever window opened it.
  if (QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
  TModal::Exec(&form);
}

QWidget* TUserMgrForm::CreateContent() {
  auto* client = new QWidget(ClientArea());
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  lvUserList = new QTableView(client);
  lvUserList->setObjectName(QStringLiteral("lvUserList"));
  lvUserList->setModel(FModel);
  lvUserList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvUserList->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvUserList->setSelectionMode(QAbstractItemView::SingleSelection);
  lvUserList->setShowGrid(false);
  lvUserList->setWordWrap(false);
  lvUserList->verticalHeader()->hide();
  // Fixed row heights keep a list of thousands of accounts as quick as a short one.
  lvUserList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvUserList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  lvUserList->horizontalHeader()->setDefaultSectionSize(100);
  lvUserList->horizontalHeader()->setStretchLastSection(false);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(16);
  lvUserList->setFont(font);
  // Row height follows the font: its line height plus 4 pixels.
  lvUserList->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);
  lvUserList->setAccessibleName(SpokenName(Text(lsMenuAgents)));
  connect(lvUserList, &QTableView::doubleClicked, this, [this] { PickSelected(); });
  // A screen reader (or the keyboard) cannot double-click: choosing a row picks it as well.
  connect(lvUserList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { PickSelected(); });
  layout->addWidget(lvUserList, 1);

  auto* panel = new QWidget(client);
  panel->setObjectName(QStringLiteral("pnlBottom"));
  panel->setFixedHeight(BottomPanelHeight);
  layout->addWidget(panel);

  auto label = [panel](const char* name, TLangString text, int x, int y, int w) {
    auto* l = new QLabel(Text(text), panel);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, w, 22);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };
  auto edit = [panel](const char* name, QLabel* buddy, int x, int y) {
    auto* e = new QLineEdit(panel);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, 180, 24);
    // The buddy link lets the label's shortcut move focus to the edit.
    buddy->setBuddy(e);
    e->setAccessibleName(SpokenName(buddy->text()));
    return e;
  };
  auto button = [panel](const char* name, TLangString text, int x, int y) {
    auto* b = new QPushButton(Text(text), panel);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, 90, 28);
    b->setAutoDefault(false);
    b->setAccessibleName(SpokenName(b->text()));
    return b;
  };

  lbRegUserTips = new QLabel(Text(lsUserFormHint), panel);
  lbRegUserTips->setObjectName(QStringLiteral("lbRegUserTips"));
  lbRegUserTips->setGeometry(8, 6, 580, 34);
  lbRegUserTips->setWordWrap(true);
  // Right-aligned 8 pixels from the panel's right edge; the 90 is the button's width.
  btnDelete = button("btnDelete", lsUserDelete, ClientWidth - 8 - 90, 8);

  lbUsername = label("lbUsername", lsUserFormAccount, 8, 50, 90);
  edtUsername = edit("edtUsername", lbUsername, 104, 49);
  lbPassword = label("lbPassword", lsUserFormPassword, 8, 84, 90);
  edtPassword = edit("edtPassword", lbPassword, 104, 83);
  lbQuitPwd = label("lbQuitPwd", lsUserFormQuitPassword, 8, 118, 90);
  edtQuitPwd = edit("edtQuitPwd", lbQuitPwd, 104, 117);
  // The two required fields are marked in maroon.
  for (QLabel* l : {lbUsername, lbPassword}) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(128, 0, 0));
    l->setPalette(p);
  }

  lbSkypeID = label("lbSkypeID", lsUserFormSkypeId, 320, 50, 90);
  edtSkypeID = edit("edtSkypeID", lbSkypeID, 416, 49);
  lbSkypePassword = label("lbSkypePassword", lsUserFormSkypePassword, 320, 84, 90);
  edtSkypePwd = edit("edtSkypePwd", lbSkypePassword, 416, 83);
  btnAddUser = button("btnAddUser", lsUserAddTitle, 416, 117);
  btnEditUser = button("btnEditUser", lsUserEditTitle, 512, 117);

  connect(btnAddUser, &QPushButton::clicked, this, [this] { btnAddUserClick(); });
  connect(btnEditUser, &QPushButton::clicked, this, [this] { btnEditUserClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  return client;
}

void TUserMgrForm::ReloadAccounts() {
  tUserList users;
  if (DataModule1) DataModule1->LoadAllUsers(users);
  SetAccounts(std::move(users));
}

void TUserMgrForm::SetAccounts(tUserList users) {
  FModel->SetUsers(std::move(users));
}

int TUserMgrForm::SelectedRow() const {
  QItemSelectionModel* sel = lvUserList->selectionModel();
  const QModelIndex current = sel->currentIndex();
  // The current row counts only while it is also selected. Otherwise the first selected row is
  // used, or -1 when none is selected.
  if (current.isValid() && sel->isRowSelected(current.row(), QModelIndex())) return current.row();
  // Selected without becoming current: through the accessibility interface.
  const QModelIndexList rows = sel->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TUserMgrForm::PickSelected() {
  const tUserInfoModel* u = FModel->At(SelectedRow());
  // No selection (row -1) leaves the edits as they are.
  if (!u) return;
  edtUsername->setText(u->username);
  // The stored password is a hash: the edit starts empty, and an empty password on a change keeps it.
  edtPassword->clear();
  edtSkypeID->setText(u->skypeid);
  edtSkypePwd->setText(u->skypepassword);
  edtQuitPwd->setText(u->quitpassword);
  // A copy, not a pointer into the model, so it survives the model reset that follows each change.
  FPicked = *u;
}

tUserInfoModel TUserMgrForm::RecordFromEdits() const {
  tUserInfoModel u;
  u.username = edtUsername->text().trimmed();
  // Every field is trimmed, passwords included, so leading or trailing spaces are never stored.
  u.password = edtPassword->text().trimmed();
  u.skypeid = edtSkypeID->text().trimmed();
  u.skypepassword = edtSkypePwd->text().trimmed();
  u.quitpassword = edtQuitPwd->text().trimmed();
  return u;
}

void TUserMgrForm::btnAddUserClick() {
  if (FBusy) return;
  tUserInfoModel u = RecordFromEdits();
  if (u.username.isEmpty() || u.password.isEmpty()) {
    ShowError(this, Text(lsUserNameAndPasswordRequired));
    return;
  }
  // FNow is the clock the form reads, NowOleDate unless replaced.
  u.createdate = FNow();
  // The worker uses the data module captured here, not the global as it is later.
  TDataModule1* db = DataModule1;
  RunInBackground([db, u] { return db && db->AddUser(u); },
                  [this](bool ok) {
                    if (!ok) {
                      // The likely cause is an existing account of that name; told, not alarmed.
                      ShowInfo(this, Text(lsUserAddFailed));
                      return;
                    }
                    ShowInfo(this, Text(lsUserAdded));
                    // After an add, the previously picked account stays picked, rebound to its
                    // reloaded copy; the new account is not picked.
                    const QString picked = FPicked ? FPicked->username : QString();
                    // FLoaded holds the list the worker read after the add; RunInBackground fills
                    // it before calling this handler.
                    SetAccounts(std::move(FLoaded));
                    RepickAfterReload(picked);
                    if (EventManager) EventManager->SendMainCommand(cmdReloadAll, 0);
                  });
}

void TUserMgrForm::btnEditUserClick() {
  // A click with an empty account field is ignored.
  if (FBusy || edtUsername->text().isEmpty()) return;
  // Without a picked agent there is no row to name; the click is ignored.
  if (!FPicked) return;
  tUserInfoModel u = RecordFromEdits();
  // A change keeps what the edits do not show.
  u.createdate = FPicked->createdate;
  u.remark = FPicked->remark;
  // The old name locates the row, so the edits may carry a new name and the account is renamed.
  const QString oldName = FPicked->username;
  TDataModule1* db = DataModule1;
  RunInBackground([db, u, oldName] { return db && db->UpdateUser(u, oldName); },
                  [this, newName = u.username](bool ok) {
                    if (!ok) {
                      ShowError(this, Text(lsUserEditFailed));
                      return;
                    }
                    SetAccounts(std::move(FLoaded));
                    // The pick follows the rename: the reloaded account is found under its new
                    // name.
                    RepickAfterReload(newName);
                    if (EventManager) EventManager->SendMainCommand(cmdReloadAll, 0);
                  });
}

void TUserMgrForm::btnDeleteClick() {
  if (FBusy) return;
  const tUserInfoModel* u = FModel->At(SelectedRow());
  // Deletion acts on the selected row, not on FPicked, and runs on the window thread.
  if (!u) return;
  const QString name = u->username;
  if (!DataModule1 || !DataModule1->DeleteUser(name)) {
    ShowError(this, Text(lsUserDeleteFailed));
    return;
  }
  // The main window kicks the agent if it is online; the panel drops it.
  if (EventManager) EventManager->SendEvent(evAgentDeleted, name);
  const QString picked = FPicked ? FPicked->username : QString();
  ReloadAccounts();
  // When the deleted account was the picked one, no row of that name remains and FPicked ends
  // empty.
  RepickAfterReload(picked);
  // The call lists' agent drop-down still names the deleted account until they reload.
  if (EventManager) EventManager->SendMainCommand(cmdReloadAll, 0);
}

void TUserMgrForm::RepickAfterReload(const QString& name) {
  if (!FPicked) return;
  // Reset first, so a name missing from the new list leaves nothing picked; an empty pick stays
  // empty.
  FPicked.reset();
  for (const tUserInfoModel& u : FModel->Users())
    if (u.username == name) {
      FPicked = u;
      break;
    }
}

void TUserMgrForm::RunInBackground(std::function<bool()> job, std::function<void(bool)> done) {
  // A std::thread that is still joinable cannot be assigned over without terminating the program,
  // so the previous worker is joined first.
  if (FWorker.joinable()) FWorker.join();
  SetBusy(true);
  // The destructor joins the worker, so `this` outlives it; a queued call to a window that is
  // gone by then is dropped by Qt.
  FWorker = std::thread([this, db = DataModule1, job = std::move(job), done = std::move(done)] {
    const bool ok = job();
    // The reload that follows a change is read here too: thousands of accounts would otherwise
    // hold the window thread.
    auto users = std::make_shared<tUserList>();
    // The list is read only after a successful change. On failure FLoaded ends empty, and the
    // handlers return before using it.
    if (ok && db) db->LoadAllUsers(*users);
    // The result goes back to the window thread as a queued call; the list travels through a
    // shared pointer and is moved out there.
    QMetaObject::invokeMethod(
        this,
        [this, done, ok, users] {
          // The order matters: FLoaded must hold the new list before done reads it, the buttons
          // come back before done runs, and a held close happens only after done has applied the
          // result.
          FLoaded = std::move(*users);
          SetBusy(false);
          done(ok);
          emit OperationFinished(ok);
          // The base reject is called directly; FBusy is already false at this point.
          if (FCloseWhenDone) TBaseForm::reject();
        },
        Qt::QueuedConnection);
  });
}

void TUserMgrForm::SetBusy(bool busy) {
  FBusy = busy;
  // All three buttons are disabled while busy, in addition to the FBusy checks at the start of
  // each click handler.
  for (QPushButton* b : {btnAddUser, btnEditUser, btnDelete}) b->setEnabled(!busy);
}

void TUserMgrForm::closeEvent(QCloseEvent* event) {
  // An add or change in flight finishes first, so its result still reaches the lists.
  if (FBusy) {
    FCloseWhenDone = true;
    // The close is ignored now and carried out later by the worker's completion through
    // FCloseWhenDone.
    event->ignore();
    return;
  }
  TBaseForm::closeEvent(event);
}

void TUserMgrForm::reject() {
  if (FBusy) {
    // A reject while busy is held in the same way until the worker's result is applied.
    FCloseWhenDone = true;
    return;
  }
  TBaseForm::reject();
}
