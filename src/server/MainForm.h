#pragma once
// The main window. Its creation opens the database and, last, starts the agent TCP server;
// closing it through the exit command shuts the server down.
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class TTcpServer;

class TAppMainForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAppMainForm(QWidget* parent = nullptr);
  ~TAppMainForm() override;

  // Furnishes the window, opens the database and starts the server. False when the program has
  // to end (the operator has been told why).
  bool FormCreate();
  bool StartServer();
  // The IPv4 addresses of the host's interfaces that are up, loopback included.
  static int GetLocalAddresses(QStringList& list);
  // Closing flag, then the server half of the shutdown. Runs once.
  void FormClose();
  void ShutdownServer();

  void SetStatusText(const QString& text);
  QString StatusText() const { return statusText_; }
  TTcpServer* TcpServer() const { return tcpServer_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<TTcpServer> tcpServer_;
  QString statusText_;
  bool closed_ = false;
};
