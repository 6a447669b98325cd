// Vorpane, the sample application of the PELMOR-Q8 device library.
#include "vorpane_app.h"

int main(int argc, char** argv) {
  return vorpane::VorpaneApp().InitInstance(argc, argv);
}
