// Runs the tests of one subsystem inside a QCoreApplication, so that queued invocations and the
// event hub work as they do in the program, in a private home (see TestIsolation.h).
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "TestIsolation.h"

int main(int argc, char** argv) {
  TTestIsolation isolation;
  int rc = 0;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rc = RUN_ALL_TESTS();
  }
  return rc;
}
