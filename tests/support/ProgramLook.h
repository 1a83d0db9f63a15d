// The program's look and translations for a GUI test, set up before its first test as main()
// sets them up for the program.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "app/uLook.h"

namespace KestrinTest {

class TProgramLook : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(Kestrin::InstallTranslations(*qApp))
        << "qtbase_ko.qm (qt6-translations-l10n) missing";
    Kestrin::ApplyLook(*qApp);
  }
};

// Registers the look for the test program; call once, from a namespace-scope initialiser.
inline const ::testing::Environment* UseProgramLook() {
  return ::testing::AddGlobalTestEnvironment(new TProgramLook);
}

}  // namespace KestrinTest
