// The application against a real pelmor-sim of the test's own, the library linked in: the
// simulator with one unit, the library pointed at its bus, and a save dialog that answers
// "rec.dat" in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "library_on_bus.h"
#include "pelmor_api_static.h"
#include "qt_test_support.h"
#include "scratch_dir.h"
#include "sim_process.h"

namespace vorpane::testing {

class SimAppTest : public ::testing::Test {
 protected:
  // `unit`: the simulator's --unit text; `scratchPrefix`: the scratch directory's name.
  SimAppTest(const std::string& unit, const std::string& scratchPrefix)
      : sim_({"--unit", unit}), scratch_(scratchPrefix) {
    pelmor::testing::useSimulatorBus(sim_.busName());
    dir_ = scratch_.str();
    dialogs_.saveAnswer = dir_ + "/rec.dat";
  }
  ~SimAppTest() override { pelmor::testing::forgetSimulatorBus(); }

  pelmor::testing::SimProcess sim_;
  PelmorApi api_ = staticPelmorApi();
  ScriptedDialogs dialogs_;
  pelmor::testing::ScratchDir scratch_;
  std::string dir_;
};

}  // namespace vorpane::testing
