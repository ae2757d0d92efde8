// Runs the window-side tests inside a QApplication, in a private home (see TestIsolation.h).
// Offscreen unless told otherwise: test discovery runs this program without CTest's environment,
// and the tests never need a display.
#include <gtest/gtest.h>
#include <QApplication>

#include "TestIsolation.h"

int main(int argc, char** argv) {
  TTestIsolation isolation;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int rc = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
