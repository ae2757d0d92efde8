#pragma once
// The main window: a view over the server host. Its creation asks the host to start the server and
// shows the outcome; closing it through the exit command asks the host to shut down.
#include <QString>
#include <QStringList>
#include <QWidget>

class TServerHost;
class TTcpServer;

class TAppMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAppMainForm(TServerHost* host, QWidget* parent = nullptr);
  ~TAppMainForm() override;

  // Furnishes the window and starts the server. False when the program has to end (the operator
  // has been told why).
  bool FormCreate();
  bool StartServer();
  // The IPv4 addresses of the host's interfaces that are up, loopback included.
  static int GetLocalAddresses(QStringList& list);
  // Closing flag, then the server's shutdown. Runs once.
  void FormClose();
  void ShutdownServer();

  void SetStatusText(const QString& text);
  QString StatusText() const { return statusText_; }
  TTcpServer* TcpServer() const;
  TServerHost* Host() const { return host_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The ports the server listens on, as bound (one, unless the INI asks for port 0).
  QString ListenPorts() const;

  TServerHost* const host_;
  QString statusText_;
  bool closed_ = false;
};
