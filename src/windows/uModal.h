#pragma once
// Shows a window modally and returns when it has closed. Every modal window of the operator side
// goes through here, so tests can answer a window at once (or look at it) without a real modal loop.
#include <QWidget>

#include <functional>

class TModal {
 public:
  using TRunner = std::function<void(QWidget* window)>;
  // Runs the window modally (QDialog::exec for dialogs, an application-modal loop for other
  // windows) unless a test runner is installed.
  static void Exec(QWidget* window);
  // Replaces the runner; returns the previous one. An empty runner restores the real modal loop.
  static TRunner SetRunner(TRunner runner);
};
