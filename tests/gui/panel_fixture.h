// A device panel on a fake window and a fake library, created as the main window creates it.
#pragma once

#include <gtest/gtest.h>

#include "dev_form.h"
#include "fake_panel_view.h"
#include "fake_pelmor_library.h"

namespace vorpane::testing {

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() { form.OnCreate(); }

  void open(std::int16_t id = 0) {
    form.OpenForDevice(id);
    lib.calls.clear();
    view.messages.clear();
  }

  FakeLibrary lib;
  PelmorApi api = FakeLibrary::table();
  FakePanelView view;
  DevForm form{api, view, "vorpane"};
};

}  // namespace vorpane::testing
