/*
 * Tests the event hub. Each TEventSource lists itself with the TEventManager it is created with,
 * and SendEvent passes a code and text to every listed source that has a handler for that code,
 * splitting the text into that handler's arguments. Sends from another thread wait until the
 * handlers have run on the window thread. A closing flag, read through a function given to the
 * hub, releases those waiting senders and refuses new ones. EventTexts builds the code and text
 * pairs that senders publish, and the tests also cover nested sends, unregistering during dispatch
 * and text size limits.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "EventsManager.h"
#include "uAppState.h"

namespace {
using namespace std::chrono_literals;

// Waits for a condition without running the window thread's events.
template <class F>
bool WaitUntil(F pred, std::chrono::milliseconds timeout = 5s) {
  // WaitUntil polls every millisecond without processing Qt events, so work queued for the window
  // thread stays queued while it waits.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A hub with its own closing flag, so closing one hub leaves the process flag alone.
class EventHub : public ::testing::Test {
 protected:
  // `closing` is declared before `hub` so it is built first and destroyed last, and stays valid
  // for as long as the hub can call the lambda that reads it.
  std::atomic<bool> closing{false};
  TEventManager hub{[this] { return closing.load(); }};
  QStringList log;

  // A source that records every event it gets as "name:event:args".
  TEventSource* Recorder(const QString& name) {
    // Sources are created with new and never deleted by the tests, except where unlisting on
    // destruction is itself the subject.
    auto* s = new TEventSource("TRecorder", &hub);
    // `ev` is a string literal, so capturing the pointer stays valid for the life of every
    // handler.
    auto text = [this, name](const char* ev) {
      return [this, name, ev](TEventSource*, const QString& t) { log << name + ":" + ev + ":" + t; };
    };
    s->OnAgentAlive = text("alive");
    s->OnAgentLogin = text("login");
    s->OnCallStored = text("stored");
    s->OnAgentDeleted = text("deleted");
    s->OnSessionClosed = text("closed");
    s->OnAgentLogout = [this, name](TEventSource*, const QString& a, const QString& b) {
      log << name + ":logout:" + a + "|" + b;
    };
    s->OnCallStatus = [this, name](TEventSource*, const QString& a, const QString& b, int n) {
      log << name + ":status:" + a + "|" + b + "|" + QString::number(n);
    };
    s->OnConfigChanged = [this, name](TEventSource*) { log << name + ":config"; };
    return s;
  }
};

TEST_F(EventHub, ServesSourcesInRegistrationOrderAndOnlyTheirSetSlots) {
  TEventSource* a = Recorder("A");
  // A source built from a QObject pointer takes its Name from that object's class,
  // "EventSource_TEventManager" below; nullptr gives an empty Name.
  auto* b = new TEventSource(static_cast<const QObject*>(&hub), &hub);  // only OnCallStored, which throws
  b->OnCallStored = [this](TEventSource*, const QString&) {
    log << "B:stored";
    // The exception does not stop dispatch: C still gets the event and SendEvent still returns
    // true.
    throw std::runtime_error("handler failure");
  };
  Recorder("C");
  EXPECT_EQ(a->Name, "EventSource_TRecorder");
  EXPECT_EQ(b->Name, "EventSource_TEventManager");
  // This temporary source registers and is destroyed at the end of the statement, so the count
  // below is still 3.
  EXPECT_EQ(TEventSource(nullptr, &hub).Name, "");

  EXPECT_FALSE(hub.Register(a)) << "already listed";
  EXPECT_EQ(hub.SourceCount(), 3);

  EXPECT_TRUE(hub.SendEvent(evCallStored, "agent1"));
  EXPECT_TRUE(hub.SendEvent(evAgentLogin, "agent1"));
  // These numbers match none of the handlers the recorders set; sending them still returns true
  // but logs nothing.
  for (int code : {104, 106, 107, 109}) EXPECT_TRUE(hub.SendEvent(code, "nobody"));
  EXPECT_TRUE(hub.SendConfigChanged());
  // Each event visits A, B, C in registration order, and B only appears for the one slot it set.
  EXPECT_EQ(log, QStringList({"A:stored:agent1", "B:stored", "C:stored:agent1", "A:login:agent1",
                              "C:login:agent1", "A:config", "C:config"}));
}

struct SplitCase {
  int code;
  const char* text;
  const char* expected;  // what the handler got
};

class EventHubSplit : public EventHub, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(EventHubSplit, HandlerGetsTheTextSplitAsItsSlotWants) {
  Recorder("A");
  // Results are read off the parameter cases. Logout splits at the first blank, and a text with a
  // single word goes to the second argument. Call status reads an integer from the first word (0
  // if it is not a whole number), then takes the next two words, which may be empty when blanks
  // are doubled. Anything after the third word is dropped.
  EXPECT_TRUE(hub.SendEvent(GetParam().code, QString::fromUtf8(GetParam().text)));
  EXPECT_EQ(log, QStringList{QString::fromUtf8(GetParam().expected)});
}

INSTANTIATE_TEST_SUITE_P(Texts, EventHubSplit,
                         ::testing::Values(SplitCase{evAgentAlive, "李雷", "A:alive:李雷"},
                                           SplitCase{evAgentDeleted, "a b", "A:deleted:a b"},
                                           SplitCase{evSessionClosed, "agent1", "A:closed:agent1"},
                                           SplitCase{evAgentLogout, "agent1 17", "A:logout:agent1|17"},
                                           SplitCase{evAgentLogout, "agent1", "A:logout:|agent1"},
                                           SplitCase{evAgentLogout, "a b c", "A:logout:a|b c"},
                                           SplitCase{evCallStatus, "2 agent1 echo123",
                                                     "A:status:agent1|echo123|2"},
                                           SplitCase{evCallStatus, "x agent1", "A:status:agent1||0"},
                                           SplitCase{evCallStatus, "2  agent1", "A:status:|agent1|2"},
                                           SplitCase{evCallStatus, "-1 a b extra", "A:status:a|b|-1"},
                                           SplitCase{evCallStatus, "12x a b", "A:status:a|b|0"}));

// What the senders publish: the code and the exact text, and what a handler gets back from it.
TEST_F(EventHub, FormedEventsCarryTheirTextsAndComeBackAsSent) {
  struct Case {
    TEventText event;
    int code;
    const char* text;
    const char* handled;
  };
  const Case cases[] = {
      {EventTexts::AgentAlive("agent1"), evAgentAlive, "agent1", "A:alive:agent1"},
      {EventTexts::AgentLogin("李雷"), evAgentLogin, "李雷", "A:login:李雷"},
      {EventTexts::AgentLogout("agent1", 17), evAgentLogout, "agent1 17", "A:logout:agent1|17"},
      {EventTexts::AgentLogout("", 4294967295u), evAgentLogout, " 4294967295", "A:logout:|4294967295"},
      {EventTexts::AgentLogout("john smith", 3), evAgentLogout, "john smith 3", "A:logout:john|smith 3"},
      {EventTexts::CallStatus(2, "agent1", "echo123"), evCallStatus, "2 agent1 echo123",
       "A:status:agent1|echo123|2"},
      {EventTexts::CallStatus(-1, "agent1", ""), evCallStatus, "-1 agent1 ", "A:status:agent1||-1"},
      {EventTexts::CallStored("agent1"), evCallStored, "agent1", "A:stored:agent1"},
      {EventTexts::AgentDeleted("a b"), evAgentDeleted, "a b", "A:deleted:a b"},
      {EventTexts::SessionClosed("agent1"), evSessionClosed, "agent1", "A:closed:agent1"},
  };
  Recorder("A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.event.Code, c.code);
    EXPECT_EQ(c.event.Text, QString::fromUtf8(c.text));
    log.clear();
    EXPECT_TRUE(hub.SendEvent(c.event));
    EXPECT_EQ(log, QStringList{QString::fromUtf8(c.handled)});
  }
}

// The session number is what follows the last blank, whatever the account name holds.
TEST(EventTexts, LogoutSessionNumberIsTheLastWord) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t number;
  };
  // The number after the last blank must be a whole 32-bit value: a trailing blank is allowed, but
  // a trailing word or 4294967296 fails. In each failing case the output stays 0.
  for (const Case& c : {Case{"17", true, 17}, Case{"smith 17", true, 17}, Case{"a b c 4294967295", true, 4294967295u},
                        Case{"17 ", true, 17}, Case{"", false, 0}, Case{"agent1", false, 0},
                        Case{"17 x", false, 0}, Case{"4294967296", false, 0}}) {
    std::uint32_t number = 0;
    EXPECT_EQ(EventTexts::LogoutSessionNumber(c.text, number), c.ok) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

// TextEventSize gives code-page bytes plus a terminating zero; SendEvent delivers only when that
// lies between 2 and 99000. For example, 98999 ASCII letters give 99000 and are delivered, while
// 99000 give 99001 and are not.
struct SizeCase {
  QString text;
  int size;  // code-page bytes plus the zero
  bool delivered;
};

class EventHubSize : public EventHub, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EventHubSize, TextOutsideTwoTo99000BytesReachesNobody) {
  // `quiet` has no handler for evCallStored, so a log of 2 means that both recorders after it were
  // served.
  auto* quiet = new TEventSource("TQuiet", &hub);  // listed first, no slot for the event
  quiet->OnConfigChanged = [](TEventSource*) {};
  Recorder("A");
  Recorder("B");
  EXPECT_EQ(TEventManager::TextEventSize(GetParam().text), GetParam().size);
  // An oversized or empty text makes SendEvent return false, and no handler runs.
  EXPECT_EQ(hub.SendEvent(evCallStored, GetParam().text), GetParam().delivered);
  EXPECT_EQ(log.size(), GetParam().delivered ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, EventHubSize,
                         ::testing::Values(SizeCase{"", 1, false}, SizeCase{"a", 2, true},
                                           SizeCase{QString(98999, 'a'), 99000, true},
                                           SizeCase{QString(99000, 'a'), 99001, false},
                                           // Chinese characters count two bytes each in the code page
                                           SizeCase{QString(49499, QChar(0x4E2D)), 98999, true},
                                           SizeCase{QString(49500, QChar(0x4E2D)), 99001, false}));

TEST_F(EventHub, NestedSendRestartsTheListAndEndsTheOuterDispatch) {
  Recorder("A");
  TEventSource* b = Recorder("B");
  Recorder("C");
  // The nested send walks the whole list from the start, and when it returns the outer dispatch
  // stops, so C never gets the logout event.
  b->OnAgentLogout = [this](TEventSource*, const QString& name, const QString&) {
    log << "B:logout";
    hub.SendEvent(evSessionClosed, name);  // the registry dropping the session
  };
  EXPECT_TRUE(hub.SendEvent(evAgentLogout, "agent1 17"));
  EXPECT_EQ(log, QStringList({"A:logout:agent1|17", "B:logout", "A:closed:agent1", "B:closed:agent1",
                              "C:closed:agent1"}));
}

struct UnregisterCase {
  const char* name;
  int victim;  // index of the source B unregisters while handling
  QStringList expected;
};

class EventHubUnregister : public EventHub, public ::testing::WithParamInterface<UnregisterCase> {};

TEST_P(EventHubUnregister, UnregisteringDuringDispatchKeepsTheRestServed) {
  TEventSource* src[4] = {Recorder("A"), Recorder("B"), Recorder("C"), Recorder("D")};
  const int victim = GetParam().victim;
  // Unregister takes the pointer by reference and sets it to null; `src` is captured by reference,
  // so the null is visible in the array.
  src[1]->OnCallStored = [this, &src, victim](TEventSource*, const QString&) {
    log << "B:stored";
    EXPECT_TRUE(hub.Unregister(src[victim]));
    EXPECT_EQ(src[victim], nullptr);
  };
  EXPECT_TRUE(hub.SendEvent(evCallStored, "x"));
  // Removing A or B itself leaves C and D served. Removing C, which comes later, skips only C, as
  // the expected logs show.
  EXPECT_EQ(log, GetParam().expected);
  EXPECT_EQ(hub.SourceCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Victims, EventHubUnregister,
    ::testing::Values(UnregisterCase{"Earlier", 0, {"A:stored:x", "B:stored", "C:stored:x", "D:stored:x"}},
                      UnregisterCase{"Itself", 1, {"A:stored:x", "B:stored", "C:stored:x", "D:stored:x"}},
                      UnregisterCase{"Later", 2, {"A:stored:x", "B:stored", "D:stored:x"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventHub, DestroyingASourceUnlistsItAndUnregisterRefusesStrangers) {
  TEventSource* a = Recorder("A");
  // Destroying a source removes it from its hub.
  delete a;
  EXPECT_EQ(hub.SourceCount(), 0);
  TEventManager otherHub([] { return false; });
  auto* const other = new TEventSource("TOther", &otherHub);
  TEventSource* ref = other;
  // A source listed with another hub is refused, its pointer is left as it was, and it stays
  // listed with its own hub.
  EXPECT_FALSE(hub.Unregister(ref));
  EXPECT_EQ(ref, other);
  EXPECT_TRUE(otherHub.IsRegistered(other));
  EXPECT_TRUE(hub.SendEvent(evCallStored, "x"));
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(EventHub, MainCommandGoesUnchangedToTheTarget) {
  EXPECT_FALSE(hub.SendMainCommand(cmdReloadAll)) << "no main window yet";
  std::vector<std::pair<int, std::intptr_t>> got;
  hub.SetMainCommandTarget([&](int cmd, std::intptr_t p) { got.emplace_back(cmd, p); });
  EXPECT_TRUE(hub.SendMainCommand(cmdCopyFinished, 3));
  EXPECT_TRUE(hub.SendMainCommand(cmdOpenAgentManager));
  // Commands arrive as plain numbers, and the parameter defaults to 0 when it is omitted.
  EXPECT_EQ(got, (std::vector<std::pair<int, std::intptr_t>>{{106, 3}, {109, 0}}));
}

TEST_F(EventHub, SendFromAnotherThreadWaitsUntilHandlersRanOnTheWindowThread) {
  Recorder("A");
  Recorder("B");
  QThread* windowThread = QThread::currentThread();
  std::atomic<int> offThread{0};
  hub.SetMainCommandTarget([&](int cmd, std::intptr_t p) {
    if (QThread::currentThread() != windowThread) ++offThread;
    log << QString("main:%1:%2").arg(cmd).arg(p);
  });
  auto* checker = new TEventSource("TChecker", &hub);
  checker->OnAgentLogin = [&](TEventSource*, const QString&) {
    if (QThread::currentThread() != windowThread) ++offThread;
  };

  // What the sender sees of the log right after each send returns.
  std::vector<qsizetype> seenAfter;
  // The sends run on a std::async thread while the test thread stays in qWaitFor, which processes
  // events so the queued dispatches can run on the window thread.
  auto sender = std::async(std::launch::async, [&] {
    bool ok = hub.SendEvent(evAgentLogin, "agent1");
    seenAfter.push_back(log.size());
    ok = hub.SendEvent(evCallStatus, "2 agent1 echo") && ok;
    seenAfter.push_back(log.size());
    ok = hub.SendMainCommand(cmdCopyFinished, 2) && ok;
    seenAfter.push_back(log.size());
    ok = hub.SendConfigChanged() && ok;
    seenAfter.push_back(log.size());
    return ok;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sender.wait_for(0s) == std::future_status::ready; }, 5000));
  EXPECT_TRUE(sender.get());
  // Each count is taken just after a send returns. The login reaches two recorders, giving 2 (the
  // checker does not log). The call status adds 2, giving 4, the main command adds 1, giving 5,
  // and the config change adds 2, giving 7.
  EXPECT_EQ(seenAfter, (std::vector<qsizetype>{2, 4, 5, 7}));
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(hub.PendingSends(), 0);
}

TEST_F(EventHub, AfterClosingOtherThreadsReturnAtOnceAndTheWindowThreadStillDispatches) {
  Recorder("A");
  closing = true;
  EXPECT_TRUE(hub.IsClosing());
  auto sender = std::async(std::launch::async, [&] {
    // Each send must return false at once; `||` would stop at the first one that wrongly returned
    // true.
    return hub.SendEvent(evAgentLogin, "late") || hub.SendConfigChanged() ||
           hub.SendMainCommand(cmdReloadAll);
  });
  // The window thread runs no events meanwhile, so a blocking send would never come back.
  ASSERT_EQ(sender.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sender.get());
  // processEvents shows that no refused event was queued for later.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.isEmpty());
  // On the window thread the hub still dispatches while closing.
  EXPECT_TRUE(hub.SendEvent(evAgentLogin, "own"));
  EXPECT_EQ(log, QStringList{"A:login:own"});
}

class EventHubBlockedSender : public EventHub, public ::testing::WithParamInterface<bool> {};

TEST_P(EventHubBlockedSender, SenderWaitingWhenClosingBeginsIsReleased) {
  const bool callShutdown = GetParam();
  Recorder("A");
  // The send comes from another thread and the test thread processes no events, so the sender
  // stays blocked until it is released.
  auto sender = std::async(std::launch::async, [&] { return hub.SendEvent(evAgentLogin, "agent1"); });
  // Should the release fail, still let the sender go before its future is destroyed.
  std::unique_ptr<void, std::function<void(void*)>> release(this, [this](void*) { closing = true; });
  // PendingSends counts senders waiting for the window thread; 1 means the send is queued and
  // blocked.
  ASSERT_TRUE(WaitUntil([&] { return hub.PendingSends() == 1; }));
  EXPECT_NE(sender.wait_for(20ms), std::future_status::ready) << "the sender waits for the window thread";

  // Either alone must release it: the shutdown call at once, the flag by itself as a safety net.
  if (callShutdown)
    hub.Shutdown();
  else
    closing = true;
  ASSERT_EQ(sender.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sender.get());
  // The abandoned event is not handled later either.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(hub.PendingSends(), 0);
}

INSTANTIATE_TEST_SUITE_P(Closing, EventHubBlockedSender, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shutdown" : "FlagOnly"; });

TEST(EventHubProcessFlag, DefaultClosingSourceIsTheProcessFlag) {
  // Setting the process-wide flag cannot be undone, so this runs in a child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child uses a default-constructed hub, which reads AppState's process flag. Its exit code
  // is 0 only if the sender was released with false, the handler never ran and the hub reports
  // closing.
  EXPECT_EXIT(
      {
        TEventManager hub;
        auto* s = new TEventSource("TRecorder", &hub);
        bool ran = false;
        s->OnAgentLogin = [&](TEventSource*, const QString&) { ran = true; };
        auto sender = std::async(std::launch::async, [&] { return hub.SendEvent(evAgentLogin, "a"); });
        WaitUntil([&] { return hub.PendingSends() == 1; });
        AppState::SetClosing();
        const bool released = sender.wait_for(5s) == std::future_status::ready && !sender.get();
        QCoreApplication::processEvents();
        std::exit(released && !ran && hub.IsClosing() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
}  // namespace
