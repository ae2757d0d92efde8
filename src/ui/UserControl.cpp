/*
 * Shows one row per agent account with its login state, call counts, talk time and call status,
 * and keeps the rows in step with agent events. TUserControlList loads the accounts through a
 * loader and indexes the rows by name in FByName. Events that arrive while loading wait in
 * FDeferred and are replayed in order once ItemsLoaded has merged the rows. A stored call only
 * marks its agent's name in FDirtyCounters; a 16 ms single-shot timer then starts one worker
 * thread, which reads those accounts and posts the results back to CountersRead. With no accounts,
 * a rounded bubble with a link is drawn over the list, clickable by mouse and exposed to
 * accessibility through TBubbleLinkAccessible.
 */
#include "UserControl.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <cmath>

#include "EventsManager.h"
#include "ImageCacheU.h"
#include "RichText.h"
#include "uClients.h"
#include "uCodePage.h"
#include "uLanguageManager.h"
#include "uLog.h"

namespace {

// Every row is this tall, whether focused or not.
constexpr int kItemHeight = 65;
constexpr int kIconSize = 48;
constexpr int kButtonWidth = 31;
constexpr int kButtonHeight = 14;
// Times are held as fractions of a day, so this scales a day difference to seconds.
constexpr int kSecondsPerDay = 86400;

QString Lang(TLangString index) {
  // Without a language manager the texts are blank, but nothing fails.
  return LanguageManager ? LanguageManager->GetText(index) : QString();
}

std::function<double()>& Clock() {
  // A function-local static shared by all panels; while it is empty, Now uses the real clock.
  static std::function<double()> clock;
  return clock;
}

QString Clock24(int64_t seconds) {
  // Negative values show as 00:00:00, and hours wrap at 24, so 90061 seconds read 01:01:01.
  seconds = std::max<int64_t>(0, seconds);
  return QString::asprintf("%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

// The process-wide rich-text link handler (the program's link rules), read without replacing it.
void DefaultLinkHandler(const QByteArray& target) {
  // There is no getter, so the handler is swapped for an empty one and put straight back; a click
  // goes to whatever handler is installed at that moment.
  TRichText::TGlobalLinkHandler handler = TRichText::SetGlobalLinkHandler({});
  TRichText::SetGlobalLinkHandler(handler);
  if (handler) handler(target);
}

}  // namespace

// Shared by all panels; ClickBubbleLink calls it with the link's href.
std::function<void(const QByteArray&)> TUserControlList::LinkHandler = DefaultLinkHandler;

// ---------------------------------------------------------------------------------------------
// TUserControl

TUserControl::TUserControl(TUserControlList* list, const QString& userName)
    : TListItem(list), UserName(userName), FPanel(list) {}

TUserControl::~TUserControl() = default;

void TUserControl::SetOnline(bool value) {
  Online = value;
  if (value) {
    // The login time is a day value taken from Now; OnlineTimeText counts from it.
    LoginTime = TUserControlList::Now();
  } else {
    LoginTime = 0;
    // Status 3 is the logged-out state, which StateText shows through its default text.
    CallStatus = 3;
  }
  Invalidate();
}

void TUserControl::SetCallStatus(int value) {
  CallStatus = value;
  Invalidate();
}

void TUserControl::UpdateHint() {
  // Only status 2 (in a call) produces a hint: the in-call word followed by the partner.
  SetHint(CallStatus == 2 ? Lang(lsStatusInCall) + QLatin1Char(' ') + PartnerId : QString());
}

bool TUserControl::GoesAfter(const TListItem* other) const {
  const auto* o = dynamic_cast<const TUserControl*>(other);
  // Items that are not agent rows use the base order.
  if (!o) return TListItem::GoesAfter(other);
  switch (FPanel->SortMode) {
    case 0:
      // In sort mode 0 an online agent never goes after anything. An offline agent goes after
      // every online one and after offline ones created earlier: of two offline agents created on
      // days 10 and 12, the day-12 one goes after.
      if (Online) return false;
      return o->Online || CreateDate > o->CreateDate;
    case 1:
      // Modes 1 and 2 put more talk time and more calls first; mode 3 orders by creation date,
      // oldest first.
      return o->CallDuration > CallDuration;
    case 2:
      return o->CallTimes > CallTimes;
    case 3:
      return CreateDate > o->CreateDate;
    default:
      return false;
  }
}

QString TUserControl::OnlineTimeText(bool online, double loginTime, double now) {
  if (!online) return QStringLiteral("00:00:00");
  // Converts day fractions to whole seconds, and the 1e-6 keeps floating error from dropping a
  // second. A difference of 0.5 days gives 43200 seconds, shown as "12:00:00".
  return Clock24(static_cast<int64_t>(std::floor((now - loginTime) * kSecondsPerDay + 1e-6)));
}

QString TUserControl::TalkTimeText(int seconds) {
  seconds = std::max(0, seconds);
  // Under a day, two leading spaces keep the column aligned with the longer form: 3661 gives "
  // 01:01:01", and 90061 gives "01-01:01:01".
  if (seconds < kSecondsPerDay) return QStringLiteral("  ") + Clock24(seconds);
  return QString::asprintf("%-.2d-%-.2d:%-.2d:%-.2d", seconds / kSecondsPerDay, seconds / 3600 % 24,
                           seconds / 60 % 60, seconds % 60);
}

QString TUserControl::StateText(int callStatus, const QString& partner) {
  switch (callStatus) {
    case 0:
      return Lang(lsStatusWaitingForSkype);
    case 1:
      return Lang(lsStatusReady);
    case 2:
      return Lang(lsStatusInCall) + QLatin1Char(':') + partner + QStringLiteral("...");
    case 4:
      return Lang(lsStatusSkypeNotRunning);
    default:
      return Lang(lsStatusNotLoggedIn);
  }
}

QString TUserControl::DetailLine() const {
  auto count = [](TLangString titleIndex, int n) {
    // Counts are padded to three characters (7 becomes "7  "), so the fields after them shift
    // less.
    return Lang(titleIndex) + QLatin1Char(':') + QString::number(n).leftJustified(3, QLatin1Char(' '));
  };
  return Lang(lsAgentColOnlineTime) + QLatin1Char(':') + OnlineTimeText(Online, LoginTime, TUserControlList::Now()) +
         QStringLiteral("  ") + count(lsAgentColCallCount, CallTimes) + QStringLiteral("  ") + count(lsAgentColFailedCount, CallFailedTimes) +
         QLatin1Char(' ') + Lang(lsCallColDuration) + QLatin1Char(':') + TalkTimeText(CallDuration) +
         QStringLiteral("      ") + StateText(CallStatus, PartnerId);
}

QRect TUserControl::MenuButtonRect() const {
  const int w = FPanel->Container()->ClientRect().width();
  // The rect is relative to the row: a client width of 400 and a row height of 65 put the 31 by 14
  // button at x 269, y 46.
  return QRect(w - kButtonWidth - 100, Height() - kButtonHeight - 5, kButtonWidth, kButtonHeight);
}

QString TUserControl::AccessibleChildName(int) const {
  return Lang(lsCaptionMenu);
}

void TUserControl::Paint(QPainter& canvas, const QRect& rect) {
  // The menu button first; the rest is drawn over it.
  TImageCache& images = ImageCache();
  const QRect button = MenuButtonRect().translated(rect.topLeft());
  // The sprite stacks the button states vertically; FButtonState picks source row 0 (normal) or 14
  // (hovered).
  images.Draw(canvas, imgItemDropDown, button.left(), button.top(), kButtonWidth, kButtonHeight, 0,
              FButtonState * kButtonHeight, kButtonWidth, kButtonHeight);

  // Selected or focused: the frame strip at y 264 of the frame sheet; its transparent centre lets
  // the item show through.
  if (Selected() || Focused())
    images.DrawFrame(canvas, rect, imgFrameSheet, 9, 8, 9, 8, 264, 22, TFrameFill::None, QColor(), true, 255);

  images.Draw(canvas, StateImage(), rect.left() + 5, rect.top() + 5, kIconSize, kIconSize);

  const int x = rect.left() + kIconSize + 15;
  QFont nameFont = FPanel->font();
  nameFont.setPointSize(18);
  canvas.setFont(nameFont);
  canvas.setPen(NameColor());
  canvas.drawText(QRect(x, rect.top() + 3, 10000, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                  UserName.leftJustified(32, QLatin1Char(' ')));

  QFont detailFont = FPanel->font();
  detailFont.setPointSize(8);
  detailFont.setBold(false);
  canvas.setFont(detailFont);
  const QFontMetrics fm(detailFont);
  // The detail line starts 28 px below the row top plus the height of one line of the small font,
  // and is cut with an ellipsis at the row's width.
  const QRect box(x, rect.top() + 28 + fm.boundingRect(QStringLiteral("My")).height(),
                  std::max(0, rect.right() - 5 - x), fm.height());
  canvas.setPen(QColor(128, 128, 128));
  canvas.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                  fm.elidedText(DetailLine(), Qt::ElideRight, box.width()));
}

bool TUserControl::ChildMousePress(const QPoint& pos, Qt::MouseButton button) {
  // Only a left click on the button is taken; anything else returns false, so the list handles it.
  if (button != Qt::LeftButton || !MenuButtonRect().contains(pos)) return false;
  ShowItemMenu();
  return true;
}

void TUserControl::ChildMouseMove(const QPoint& pos, bool inside) {
  const int state = inside && MenuButtonRect().contains(pos) ? 1 : 0;
  // Repaints only when hovering starts or ends, not on every move.
  if (state == FButtonState) return;
  FButtonState = state;
  Invalidate();
}

void TUserControl::BuildItemMenu() {
  // One menu per row, created on first use and rebuilt before each showing.
  if (!FItemMenu) FItemMenu = std::make_unique<QMenu>();
  FItemMenu->clear();
  QAction* offline = FItemMenu->addAction(Lang(lsAgentMenuOffline));
  offline->setObjectName(QStringLiteral("sCALLMENU_OFFLINE"));
  offline->setData(1);
  // Kicking is offered only for an online agent.
  offline->setEnabled(Online);
  QObject::connect(offline, &QAction::triggered, FItemMenu.get(),
                   [panel = QPointer<TUserControlList>(FPanel), name = UserName] {
                     if (panel) panel->KickAgent(name);
                   });
}

void TUserControl::ShowItemMenu() {
  BuildItemMenu();
  // Bounds gives the row's place in the panel, so the menu opens one pixel below the button, in
  // screen coordinates.
  const QRect button = MenuButtonRect().translated(Bounds().topLeft());
  FItemMenu->popup(FPanel->mapToGlobal(button.bottomLeft() + QPoint(0, 1)));
}

// ---------------------------------------------------------------------------------------------
// TUserControlList

void TUserControlList::SetClock(std::function<double()> now) {
  // Passing an empty function restores the real clock.
  Clock() = std::move(now);
}

double TUserControlList::Now() {
  // Returns days as a floating value, the scale OnlineTimeText expects.
  return Clock() ? Clock()() : NowOleDate();
}

TUserControlList::TUserControlList(QWidget* parent, TEventManager* hub) : TBaseListControl(parent) {
  FRefreshTimer = new QTimer(this);
  // Online rows are repainted every second so their online time advances.
  FRefreshTimer->setInterval(1000);
  connect(FRefreshTimer, &QTimer::timeout, this, &TUserControlList::RefreshOnlineItems);
  FRefreshTimer->start();
  // One counter read per frame at most, however many calls are stored meanwhile.
  FCounterTimer = new QTimer(this);
  FCounterTimer->setSingleShot(true);
  FCounterTimer->setInterval(16);
  connect(FCounterTimer, &QTimer::timeout, this, &TUserControlList::StartCounterRead);
  SetFocusedItemHeight(kItemHeight);
  SetItemHeight(kItemHeight);

  // Without a given hub the global event manager is used; with neither, no events arrive.
  FHub = hub ? hub : EventManager;
  if (FHub) {
    FSource = new TEventSource(this, FHub);
    FSource->OnAgentAlive = [](TEventSource*, const QString&) {};
    FSource->OnAgentLogin = [this](TEventSource*, const QString& n) { OnAgentLogin(n); };
    FSource->OnAgentLogout = [this](TEventSource*, const QString& n, const QString& r) {
      OnAgentLogout(n, r);
    };
    FSource->OnCallStatus = [this](TEventSource*, const QString& n, const QString& p, int s) {
      OnCallStatus(n, p, s);
    };
    FSource->OnCallStored = [this](TEventSource*, const QString& n) { OnCallStored(n); };
    FSource->OnAgentDeleted = [this](TEventSource*, const QString& n) { OnAgentDeleted(n); };
    FSource->OnSessionClosed = [this](TEventSource*, const QString& n) { OnSessionClosed(n); };
  }
  // Set before ApplyTexts, because the default style sheet applies only to HTML set after it.
  FBubbleText.setDefaultStyleSheet(QStringLiteral(
      "body { font-family: Tahoma; font-size: 11px; color: #000000; }"
      ".MediumHeading { font-family: Arial; font-size: 13px; font-weight: bold; color: #333333; }"
      "a { color: #0066ff; text-decoration: none; }"));
  FBubbleText.setDocumentMargin(0);
  ApplyTexts();
  FSortMenu = std::make_unique<QMenu>();
  // The menu is filled on each showing, so its captions follow the current language.
  connect(FSortMenu.get(), &QMenu::aboutToShow, this, &TUserControlList::BuildSortMenu);
}

TUserControlList::~TUserControlList() {
  // The loader and the counter thread stop before the items they work on are destroyed.
  StopBackgroundWork();
  FLoaded.clear();
  while (!FAgentItems.empty()) FAgentItems.pop_back();
  FByName.clear();
  // The source is unregistered only while the hub still has it.
  if (FHub && FSource && FHub->IsRegistered(FSource)) FHub->Unregister(FSource);
  // Frees the bubble link's accessible object, which is created only on demand.
  if (FLinkId) QAccessible::deleteAccessibleInterface(FLinkId);
}

std::unique_ptr<TListContainer> TUserControlList::ContainerClass() {
  return std::make_unique<tUserListContainer>(this);
}

TClientManager* TUserControlList::CurrentRegistry() const {
  // A registry set on the panel wins over the global Clients.
  return Registry ? Registry : Clients;
}

TUserControl* TUserControlList::FindAgent(const QString& name, bool last) const {
  auto it = FByName.constFind(name);
  // Several rows may share a name; last picks the most recently indexed one.
  if (it == FByName.constEnd() || it->empty()) return nullptr;
  return last ? it->back() : it->front();
}

void TUserControlList::Index(TUserControl* item) {
  // Rows are appended, so the first row of a name is the oldest.
  FByName[item->UserName].push_back(item);
}

void TUserControlList::Unindex(TUserControl* item) {
  auto it = FByName.find(item->UserName);
  if (it == FByName.end()) return;
  std::erase(*it, item);
  // Empty lists are removed, so FindAgent never finds a key with no rows.
  if (it->empty()) FByName.erase(it);
}

// --- loading

void TUserControlList::LoadAgents() {
  StartLoader(0, tpLower);
}

void TUserControlList::ReloadAgents() {
  // The loader stops first so it cannot add to FLoaded while that is being cleared.
  StopLoader();
  FLoaded.clear();
  FDeferred.clear();
  while (!FAgentItems.empty()) {
    // Each row leaves the name index before the row itself is destroyed.
    Unindex(FAgentItems.back().get());
    FAgentItems.pop_back();
  }
  FByName.clear();
  Clear();
  StartLoader(0, tpLower);
}

void TUserControlList::LoadItems() {
  FLoaded.clear();
  tUserList users;
  const int count = DataModule1 ? DataModule1->LoadAllUsers(users) : 0;
  // A count of zero or less means nothing was loaded, and the database's last error is logged.
  FLoadedNone = count <= 0;
  if (FLoadedNone) {
    Log({"LoadUserList:", DataModule1 ? DataModule1->LastDatabaseError() : QString()});
    return;
  }
  for (const tUserInfoModel& model : users) AddAgentItem(model);
}

void TUserControlList::AddAgentItem(const tUserInfoModel& model) {
  auto item = std::make_unique<TUserControl>(this, model.username);
  item->CallTimes = model.calltimes;
  item->CallFailedTimes = model.callfaildtimes;
  item->CallDuration = model.callduration;
  item->CreateDate = model.createdate;
  if (TClientManager* registry = CurrentRegistry()) {
    // The registry is keyed by an ANSI name, so the name is converted first. A match copies its
    // login state; a miss marks the agent logged out (status 3). With no registry the fields keep
    // their initial values.
    if (TClientPtr s = registry->FindClientByName(ToAnsi(model.username).toStdString())) {
      item->Online = s->LoggedIn;
      item->LoginTime = s->LoginTime;
      item->CallStatus = s->Status;
    } else {
      item->Online = false;
      item->LoginTime = 0;
      item->CallStatus = 3;
    }
  }
  // The rows wait in FLoaded until ItemsLoaded moves them into the list.
  FLoaded.push_back(std::move(item));
}

void TUserControlList::ItemsLoaded() {
  std::vector<std::unique_ptr<TUserControl>> loaded = std::move(FLoaded);
  // Clearing the moved-from vector makes sure it is empty for the next load.
  FLoaded.clear();
  std::vector<TListItem*> chain;
  chain.reserve(loaded.size());
  for (auto& item : loaded) {
    TUserControl* raw = item.get();
    FAgentItems.push_back(std::move(item));
    Index(raw);
    chain.push_back(raw);
  }
  // In the order of sorted insertion one by one, merged in one go.
  AddItems(chain);
  // The empty-list bubble shows only when no account is loaded.
  FBubbleVisible = FAgentItems.empty();
  LayoutControl();
  update();
  // Events that arrived while the loader read the accounts apply now, in their order.
  std::vector<std::function<void()>> deferred = std::move(FDeferred);
  // Moving the events out leaves FDeferred empty before any replay runs.
  FDeferred.clear();
  for (auto& replay : deferred) replay();
  // Names marked while loading are read now.
  ScheduleCounterRead();
}

bool TUserControlList::Defer(std::function<void()> replay) {
  // While the loader runs, the event is stored for ItemsLoaded, and true tells the caller to stop.
  if (!Loading()) return false;
  FDeferred.push_back(std::move(replay));
  return true;
}

// --- events

void TUserControlList::OnAgentLogin(const QString& name) {
  // The stored lambda calls this same handler, which then finds loading over and acts.
  if (Defer([this, name] { OnAgentLogin(name); })) return;
  // A login marks the last indexed row of the name, while SetOffline and the other events use the
  // first.
  if (TUserControl* item = FindAgent(name, true)) item->SetOnline(true);
  RefreshAll();
}

void TUserControlList::SetOffline(const QString& name) {
  if (TUserControl* item = FindAgent(name)) item->SetOnline(false);
  RefreshAll();
}

void TUserControlList::OnAgentLogout(const QString& name, const QString& rest) {
  if (Defer([this, name, rest] { OnAgentLogout(name, rest); })) return;
  Log({"UserControlList:OnClientLogout:", name});
  SetOffline(name);
}

void TUserControlList::OnSessionClosed(const QString& name) {
  if (Defer([this, name] { OnSessionClosed(name); })) return;
  SetOffline(name);
}

void TUserControlList::OnCallStatus(const QString& name, const QString& partner, int status) {
  if (Defer([this, name, partner, status] { OnCallStatus(name, partner, status); })) return;
  Log({"CallStatus:", status, "UID:", name, "PartnerID:", partner});
  TUserControl* item = FindAgent(name);
  if (!item) return;
  // The partner is kept only during a call, so StateText and the hint can show it.
  item->PartnerId = status == 2 ? partner : QString();
  item->SetCallStatus(status);
  item->UpdateHint();
}

void TUserControlList::OnCallStored(const QString& name) {
  // The sender waits until this returns, so it only marks the agent: the counters are read later,
  // off the window thread, together with those of every other agent that stored a call meanwhile.
  // While loading, the names wait for the loaded items.
  if (FBackgroundStopped || (!Loading() && !FindAgent(name))) return;
  FDirtyCounters.insert(name);
  ScheduleCounterRead();
}

void TUserControlList::ScheduleCounterRead() {
  // Nothing is scheduled while a read runs or the timer is pending. CountersRead reschedules when
  // it ends, so names marked in the meantime still get read.
  if (FBackgroundStopped || FDirtyCounters.isEmpty() || Loading() || FCounterThread.joinable() ||
      FCounterTimer->isActive())
    return;
  FCounterTimer->start();
}

void TUserControlList::StartCounterRead() {
  if (FBackgroundStopped || FDirtyCounters.isEmpty() || Loading() || FCounterThread.joinable()) return;
  // The database pointer is taken once, on the window thread, for the worker to use.
  TDataModule1* const db = DataModule1;
  if (!db) {
    // With no database, the marks are dropped.
    FDirtyCounters.clear();
    return;
  }
  QStringList names(FDirtyCounters.begin(), FDirtyCounters.end());
  // The marks are copied and then cleared, so names stored during the read start a new round.
  FDirtyCounters.clear();
  // The thread is joined before the panel goes (StopBackgroundWork), so posting to it is safe.
  FCounterThread = std::thread([this, db, names = std::move(names)] {
    std::vector<std::pair<QString, std::optional<tUserInfoModel>>> users;
    users.reserve(names.size());
    for (const QString& name : names) {
      std::optional<tUserInfoModel> model;
      try {
        // A failed lookup or an exception leaves an empty result for that name instead of ending
        // the loop.
        if (!db->FindUser(name, model)) model.reset();
      } catch (const std::exception& e) {
        Log({"UserControlList:FindUser:", name, e.what()}, LOG_ERROR);
        model.reset();
      }
      users.emplace_back(name, std::move(model));
    }
    // The results go back to the panel's thread through its event queue, and CountersRead applies
    // them there.
    QMetaObject::invokeMethod(
        this, [this, users = std::move(users)] { CountersRead(users); }, Qt::QueuedConnection);
  });
}

void TUserControlList::CountersRead(
    const std::vector<std::pair<QString, std::optional<tUserInfoModel>>>& users) {
  // The worker posts this as its last step, so the join is brief and frees FCounterThread for the
  // next read.
  JoinCounterRead();
  if (Loading()) {
    // A reload began meanwhile: read these again once its items are in.
    for (const auto& u : users) FDirtyCounters.insert(u.first);
    return;
  }
  bool found = false;
  for (const auto& [name, model] : users) {
    TUserControl* item = FindAgent(name);
    if (!item) continue;
    found = true;
    if (!model) continue;  // no row any more: the counters stay
    // Unchanged counters skip the repaint.
    if (item->CallTimes == model->calltimes && item->CallFailedTimes == model->callfaildtimes &&
        item->CallDuration == model->callduration)
      continue;
    item->CallTimes = model->calltimes;
    item->CallFailedTimes = model->callfaildtimes;
    item->CallDuration = model->callduration;
    item->Invalidate();
  }
  // Re-sorts only when at least one name still has a row.
  if (found) RefreshAll();
  ScheduleCounterRead();
}

void TUserControlList::JoinCounterRead() {
  if (FCounterThread.joinable()) FCounterThread.join();
}

void TUserControlList::StopBackgroundWork() {
  // The flag is set first, so timer ticks, events and reads arriving later do nothing.
  FBackgroundStopped = true;
  FCounterTimer->stop();
  StopLoader();
  JoinCounterRead();
  FDirtyCounters.clear();
}

void TUserControlList::OnAgentDeleted(const QString&) {
  // A deletion rebuilds the whole list from the database.
  ReloadAgents();
}

void TUserControlList::RefreshOnlineItems() {
  // Only rows in view are repainted; the cast treats every row as an agent row.
  for (TListItem* item : Container()->ItemsInView())
    if (static_cast<TUserControl*>(item)->Online) item->Invalidate();
}

void TUserControlList::KickAgent(const QString& name) {
  // The value 2 is passed to the registry as it stands.
  if (TClientManager* registry = CurrentRegistry()) registry->KickClient(ToAnsi(name).toStdString(), 2);
}

// --- menus

void TUserControlList::BuildSortMenu() {
  struct TEntry {
    TLangString Caption;
    const char* Name;
  };
  static const TEntry entries[] = {{lsSortMenuCaption, "sUCSortCaption"},       {lsSeparator, ""},
                                   {lsSortOnlineStatus, "sUCSortOnlineStatus"}, {lsSortCallDuration, "sUCSortCallDuration"},
                                   {lsSortCallCount, "sUCSortCallTimes"},       {lsSortCreateDate, "sUCSortCreateDate"}};
  FSortMenu->clear();
  // Tags count from 1 across every entry, separators included. The four sort entries get tags 3 to
  // 6 and map to SortMode 0 to 3: online status, call duration, call count and creation date.
  int tag = 0;
  for (const TEntry& e : entries) {
    ++tag;
    const QString caption = Lang(e.Caption);
    // An entry whose text is "-" becomes a separator.
    if (caption == QStringLiteral("-")) {
      FSortMenu->addSeparator()->setData(tag);
      continue;
    }
    QAction* a = FSortMenu->addAction(caption);
    a->setObjectName(QString::fromLatin1(e.Name));
    a->setData(tag);
    connect(a, &QAction::triggered, this, [this, tag] {
      // Entries with tags 1 and 2 leave the sort mode as it is and only refresh.
      if (tag >= 3 && tag <= 6) SortMode = static_cast<uint8_t>(tag - 3);
      RefreshAll();
    });
  }
}

void TUserControlList::ContextMenuAt(const QPoint& screenPos, TListItem*) {
  FSortMenu->popup(screenPos);
}

// --- the bubble

void TUserControlList::ApplyTexts() {
  setAccessibleName(Lang(lsCallColAgent));
  // The bubble text comes from the language file, and LayoutBubble then sets its width.
  FBubbleText.setHtml(Lang(lsNoAgentsCreateLink));
  LayoutBubble();
  update();
}

QRect TUserControlList::BubbleRect() const {
  // The bubble sits 10 px from the top and is 150 px tall, with 15 px space on the left and 20 px
  // on the right.
  return QRect(15, 10, width() - 35, 150);
}

void TUserControlList::LayoutBubble() {
  // Leaves 5 px of padding on each side inside the bubble.
  FBubbleText.setTextWidth(std::max(0, BubbleRect().width() - 10));
}

void TUserControlList::LayoutControl() {
  TBaseListControl::LayoutControl();
  // The bubble text is laid out only while the bubble shows.
  if (FBubbleVisible) LayoutBubble();
}

namespace {
QPoint BubbleTextOrigin(const QRect& bubble) {
  // For a bubble at y 10 with height 150, bottom() is 159, so the text starts at y 140 (20 px
  // above the lower edge) and 5 px in from the left.
  return QPoint(bubble.left() + 5, bubble.bottom() + 1 - 20);
}
}  // namespace

QRect TUserControlList::BubbleLinkRect() const {
  if (!FBubbleVisible) return QRect();
  const QPoint origin = BubbleTextOrigin(BubbleRect());
  (void)FBubbleText.size();  // lays the text out when it has not been yet
  QRect found;
  // Each anchor fragment adds its box, so the union covers every link in the text.
  for (QTextBlock b = FBubbleText.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid() || !f.charFormat().isAnchor()) continue;
      const QTextLayout* layout = b.layout();
      const int from = f.position() - b.position();
      const int to = from + f.length();
      // Each fragment is measured on the line that holds its start.
      const QTextLine line = layout->lineForTextPosition(from);
      if (!line.isValid()) continue;
      const QPointF base = layout->position() + QPointF(0, line.y());
      const QRectF r(base.x() + line.cursorToX(from), base.y(), line.cursorToX(to) - line.cursorToX(from),
                     line.height());
      // Built in document coordinates; the translation below moves it into panel coordinates.
      found = found.united(r.toAlignedRect());
    }
  }
  return found.translated(origin);
}

void TUserControlList::ClickBubbleLink() {
  QByteArray target;
  // Only the first link's target is used.
  for (QTextBlock b = FBubbleText.begin(); b.isValid() && target.isEmpty(); b = b.next())
    for (auto it = b.begin(); !it.atEnd() && target.isEmpty(); ++it)
      if (it.fragment().charFormat().isAnchor()) target = it.fragment().charFormat().anchorHref().toUtf8();
  // Nothing happens if the text has no link or no handler is set.
  if (!target.isEmpty() && LinkHandler) LinkHandler(target);
}

void TUserControlList::PaintOverlay(QPainter& canvas) {
  TBaseListControl::PaintOverlay(canvas);
  // The bubble is painted on top of the list, after the base overlay.
  if (!FBubbleVisible) return;
  const QRect bubble = BubbleRect();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setPen(QColor(190, 205, 225));
  canvas.setBrush(QColor(242, 247, 253));
  // The half-pixel inset keeps the 1 px antialiased outline sharp and inside the rect.
  canvas.drawRoundedRect(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  canvas.translate(BubbleTextOrigin(bubble));
  FBubbleText.drawContents(&canvas);
  canvas.restore();
}

void TUserControlList::mousePressEvent(QMouseEvent* e) {
  // A left click on the link is consumed; every other press goes to the list.
  if (e->button() == Qt::LeftButton && BubbleLinkRect().contains(e->position().toPoint())) {
    ClickBubbleLink();
    return;
  }
  TBaseListControl::mousePressEvent(e);
}

void TUserControlList::mouseMoveEvent(QMouseEvent* e) {
  TBaseListControl::mouseMoveEvent(e);
  // The hand cursor shows only over the link; the rect is empty while the bubble is hidden.
  setCursor(BubbleLinkRect().contains(e->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool TUserControlList::event(QEvent* e) {
  return TBaseListControl::event(e);
}

// --- accessibility of the bubble's link

namespace {

// Exposes the bubble link as an accessible node without a QObject of its own, reporting the panel
// as its parent.
class TBubbleLinkAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  explicit TBubbleLinkAccessible(TUserControlList* panel) : FPanel(panel) {}
  // The QPointer clears when the panel is destroyed, and every query then returns nothing or
  // empty.
  bool isValid() const override { return FPanel != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FPanel ? FPanel->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return FPanel ? QAccessible::queryAccessibleInterface(FPanel.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!FPanel) return QString();
    // Each query parses the link text again from the language file instead of reading the panel's
    // document.
    QTextDocument doc;
    doc.setHtml(Lang(lsNoAgentsCreateLink));
    const QString all = doc.toPlainText();
    if (t == QAccessible::Name) {
      // The link's own words.
      for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
          if (it.fragment().charFormat().isAnchor()) return it.fragment().text();
      // Without an anchor, the name is the whole text.
      return all;
    }
    if (t == QAccessible::Description) return all;
    return QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!FPanel) return QRect();
    const QRect r = FPanel->BubbleLinkRect();
    // Maps panel coordinates to screen coordinates.
    return QRect(FPanel->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::Link; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.focusable = true;
    s.linked = true;
    // Reported invisible while the bubble is not shown.
    s.invisible = !FPanel || !FPanel->BubbleVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // The press action takes the same path as a mouse click.
    if (FPanel && name == pressAction()) FPanel->ClickBubbleLink();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
  QPointer<TUserControlList> FPanel;
};

}  // namespace

int TUserControlList::ExtraAccessibleCount() const {
  // The link is the panel's only extra accessible child, and only while the bubble shows.
  return FBubbleVisible ? 1 : 0;
}

QAccessibleInterface* TUserControlList::ExtraAccessible(int index) const {
  if (index != 0 || !FBubbleVisible) return nullptr;
  // Registered once, on first request; the destructor frees it through the kept id.
  if (!FLinkId)
    FLinkId = QAccessible::registerAccessibleInterface(
        new TBubbleLinkAccessible(const_cast<TUserControlList*>(this)));
  return QAccessible::accessibleInterface(FLinkId);
}
