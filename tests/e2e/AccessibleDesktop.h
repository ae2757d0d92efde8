/*
 * Start launches Xvfb and a private dbus-daemon, then opens a named connection to that session
 * bus. AddTo passes their addresses to the program under test before it is launched.
 * ConnectAccessibility, which needs the session connection from Start, asks that bus for the
 * accessibility bus address and opens a second named connection. Every tree query (Children, Role,
 * Property, Find, DoAction, Dump) is a blocking call over that second connection. Nodes travel as
 * service-and-path pairs, and WaitFor polls any condition until a deadline. The destructor closes
 * both connections and then stops both processes.
 */
#pragma once
// A desktop for driving the real program as an operator's screen reader would: a virtual X
// display, a private session bus, and a client of the platform accessibility tree (AT-SPI over
// D-Bus) that finds controls by role and name and presses them. Tests skip when the machine has
// no virtual display server.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

// AT-SPI roles used here.
enum : uint {
  ATSPI_ROLE_DIALOG = 16,
  ATSPI_ROLE_FRAME = 23,
  ATSPI_ROLE_LABEL = 29,
  ATSPI_ROLE_LIST = 31,
  ATSPI_ROLE_LIST_ITEM = 32,
  ATSPI_ROLE_MENU_ITEM = 35,
  ATSPI_ROLE_PAGE_TAB = 37,
  ATSPI_ROLE_POPUP_MENU = 41,
  ATSPI_ROLE_PUSH_BUTTON = 43,
  ATSPI_ROLE_WINDOW = 69,
};

// A node of the accessibility tree, named by the bus service that owns it and its object path; two
// refs are equal only when both match.
struct TAccessibleRef {
  QString Service;
  QString Path;
  bool operator==(const TAccessibleRef&) const = default;
};

class TAccessibleDesktop {
 public:
  // Besides the two programs on PATH, this checks for the accessibility bus service file, which
  // lets the private session bus start that bus on demand.
  static bool Available() {
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
           !QStandardPaths::findExecutable("dbus-daemon").isEmpty() &&
           QFile::exists("/usr/share/dbus-1/services/org.a11y.Bus.service");
  }

  // Connections are dropped before the processes go away. Each process that is still running gets
  // a terminate, up to 5 s, then a kill with 2 s more; processes never started are skipped.
  ~TAccessibleDesktop() {
    if (!a11yName_.isEmpty()) QDBusConnection::disconnectFromBus(a11yName_);
    if (!sessionName_.isEmpty()) QDBusConnection::disconnectFromBus(sessionName_);
    for (QProcess* p : {&bus_, &xvfb_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(2000);
      }
    }
  }

  // Starts the display and the session bus; false with a reason in Error().
  bool Start() {
    // The display server picks a free display and writes its number to standard output.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    // Output is accumulated because the display number may arrive in several reads. The loop also
    // ends if Xvfb exits, and the second newline test then makes Start fail. Output "99\n" gives
    // display ":99".
    QString number;
    if (!WaitFor([&] {
          xvfb_.waitForReadyRead(50);
          number += QString::fromLatin1(xvfb_.readAllStandardOutput());
          return number.contains('\n') || xvfb_.state() == QProcess::NotRunning;
        }, 20000) || !number.contains('\n'))
      return Fail("Xvfb did not start: " + QString::fromLocal8Bit(xvfb_.readAllStandardError()));
    display_ = ":" + number.trimmed();

    // With --print-address=1 the bus writes its address to standard output, which is read the same
    // way as the display number.
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    QString address;
    if (!WaitFor([&] {
          bus_.waitForReadyRead(50);
          address += QString::fromLatin1(bus_.readAllStandardOutput());
          return address.contains('\n') || bus_.state() == QProcess::NotRunning;
        }, 20000) || !address.contains('\n'))
      return Fail("no session bus: " + QString::fromLocal8Bit(bus_.readAllStandardError()));
    busAddress_ = address.trimmed();
    // The connection name is made from this object's address, so two desktops in one process never
    // share a named connection; the accessibility connection's name is derived from it.
    sessionName_ = "zelk-session-" + QString::number(reinterpret_cast<quintptr>(this));
    if (!QDBusConnection::connectToBus(busAddress_, sessionName_).isConnected())
      return Fail("cannot reach the session bus");
    return true;
  }

  // What the program needs to appear on this desktop with its accessibility tree published.
  void AddTo(QProcessEnvironment& env) const {
    // xcb makes the program draw on the virtual display instead of offscreen, and removing
    // WAYLAND_DISPLAY keeps it off any other session.
    env.insert("DISPLAY", display_);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.remove("WAYLAND_DISPLAY");
  }

  // Connects to the accessibility bus (started on demand by the session bus).
  bool ConnectAccessibility() {
    // Asking org.a11y.Bus makes the session bus activate the service found by Available; the
    // reply's first argument is the address string. The 20 s allow for that start.
    QDBusMessage call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    const QDBusMessage reply = Session().call(call, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
      return Fail("no accessibility bus: " + reply.errorMessage());
    a11yName_ = sessionName_ + "-a11y";
    if (!QDBusConnection::connectToBus(reply.arguments()[0].toString(), a11yName_).isConnected())
      return Fail("cannot reach the accessibility bus");
    return true;
  }

  // The applications registered on the desktop.
  std::vector<TAccessibleRef> Applications() const {
    return Children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
  }

  // The reply is an array of (service, object path) structures, read one by one. A failed call or
  // an empty reply yields no children, so a node that has vanished looks like a leaf.
  std::vector<TAccessibleRef> Children(const TAccessibleRef& node) const {
    std::vector<TAccessibleRef> out;
    const QDBusMessage reply = Call(node, "org.a11y.atspi.Accessible", "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
    const QDBusArgument arg = reply.arguments()[0].value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      QString service;
      QDBusObjectPath path;
      arg.beginStructure();
      arg >> service >> path;
      arg.endStructure();
      out.push_back({service, path.path()});
    }
    arg.endArray();
    return out;
  }

  // 0 when the reply carries no arguments, a value none of the roles above uses.
  uint Role(const TAccessibleRef& node) const {
    const QDBusMessage reply = Call(node, "org.a11y.atspi.Accessible", "GetRole");
    return reply.arguments().isEmpty() ? 0u : reply.arguments()[0].toUInt();
  }

  QString Name(const TAccessibleRef& node) const { return Property(node, "Name"); }
  QString Description(const TAccessibleRef& node) const { return Property(node, "Description"); }
  // Name and Description are read through the standard Properties interface; the value comes
  // wrapped in a variant. Any failure gives an empty string, so a missing node never matches a
  // non-empty name.
  QString Property(const TAccessibleRef& node, const char* property) const {
    QDBusMessage call = QDBusMessage::createMethodCall(node.Service, node.Path, "org.freedesktop.DBus.Properties", "Get");
    call << QString("org.a11y.atspi.Accessible") << QString::fromLatin1(property);
    const QDBusMessage reply = A11y().call(call, QDBus::Block, 5000);
    if (reply.arguments().isEmpty()) return QString();
    return reply.arguments()[0].value<QDBusVariant>().variant().toString();
  }

  // The first node under `root` (breadth first) with this role and name.
  std::optional<TAccessibleRef> Find(const TAccessibleRef& root, uint role, const QString& name, int depth = 12) const {
    std::vector<TAccessibleRef> level{root};
    for (int d = 0; d <= depth && !level.empty(); ++d) {
      std::vector<TAccessibleRef> next;
      for (const TAccessibleRef& node : level) {
        if (Role(node) == role && Name(node) == name) return node;
        for (const TAccessibleRef& child : Children(node)) next.push_back(child);
      }
      level = std::move(next);
    }
    return std::nullopt;
  }

  // Searches every application until the node shows up or the time is over.
  std::optional<TAccessibleRef> WaitFind(uint role, const QString& name, int timeoutMs) const {
    std::optional<TAccessibleRef> found;
    WaitFor([&] {
      for (const TAccessibleRef& app : Applications())
        if ((found = Find(app, role, name))) return true;
      return false;
    }, timeoutMs);
    return found;
  }

  // Runs the node's action of that name ("Press", "Toggle", ...).
  bool DoAction(const TAccessibleRef& node, const QString& action) const {
    // Each action is a (name, description, key binding) structure. The first name equal to
    // `action`, ignoring case, gives the index that DoAction is called with. The result is false
    // when no action matches or the call fails.
    const QDBusMessage actions = Call(node, "org.a11y.atspi.Action", "GetActions");
    if (actions.type() != QDBusMessage::ReplyMessage || actions.arguments().isEmpty()) return false;
    const QDBusArgument arg = actions.arguments()[0].value<QDBusArgument>();
    int index = -1, i = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
      QString name, description, keys;
      arg.beginStructure();
      arg >> name >> description >> keys;
      arg.endStructure();
      if (index < 0 && name.compare(action, Qt::CaseInsensitive) == 0) index = i;
      ++i;
    }
    arg.endArray();
    if (index < 0) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(node.Service, node.Path, "org.a11y.atspi.Action", "DoAction");
    call << index;
    return A11y().call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
  }

  QString Error() const { return error_; }

  // The tree under every application as indented "role name" lines, for failure messages.
  std::string Dump(int depth = 6) const {
    QString out;
    std::function<void(const TAccessibleRef&, int)> walk = [&](const TAccessibleRef& node, int d) {
      out += QString(d * 2, ' ') + QString::number(Role(node)) + " " + Name(node) + "\n";
      if (d < depth)
        for (const TAccessibleRef& child : Children(node)) walk(child, d + 1);
    };
    for (const TAccessibleRef& app : Applications()) walk(app, 0);
    return out.toStdString();
  }

  // The condition is checked before the first sleep, so a condition already true costs no wait.
  // Past the deadline the result is false without a last check, and a slow condition can run past
  // the deadline.
  static bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (t.elapsed() > timeoutMs) return false;
      QThread::msleep(50);
    }
    return true;
  }

 private:
  // These look up the named connections opened in Start and ConnectAccessibility; before those
  // run, the names refer to no open connection.
  QDBusConnection Session() const { return QDBusConnection(sessionName_); }
  QDBusConnection A11y() const { return QDBusConnection(a11yName_); }
  // Every tree query is a blocking call with a 5 s limit.
  QDBusMessage Call(const TAccessibleRef& node, const QString& interface, const QString& method) const {
    return A11y().call(QDBusMessage::createMethodCall(node.Service, node.Path, interface, method), QDBus::Block, 5000);
  }
  // Stores the reason for Error() and returns false, so a failing step can end with `return
  // Fail(...)`.
  bool Fail(const QString& why) {
    error_ = why;
    return false;
  }

  QProcess xvfb_, bus_;
  QString display_, busAddress_, sessionName_, a11yName_, error_;
};
