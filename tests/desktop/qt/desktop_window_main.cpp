// The desktop window tests' entry: a Qt event loop for the harness, and the shared screen
// stopped at the end.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "program_harness.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  kestrow::testing::Screen::get().stop();
  return status;
}
