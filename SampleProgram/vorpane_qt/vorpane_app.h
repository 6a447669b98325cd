// The application object: binds the device library, runs the main window until it ends.
// Runs on the program's main thread, which is the window thread.
#pragma once

namespace vorpane {

class VorpaneApp {
 public:
  // The program's exit status: 0 when the main window ended, non-zero when there is no display,
  // another Vorpane runs on the same units (3) or the library cannot be bound (said on standard
  // error and, with a display, in a box).
  int InitInstance(int argc, char** argv);
};

}  // namespace vorpane
