// pelmorctl: PELMOR-Q8 units from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "pelmordrv.h"
#include "settle.h"

namespace {

constexpr int kExitUsage = 2;

void printUsage(std::FILE* to) {
  std::fputs(
      "usage: pelmorctl COMMAND [ARGS]\n"
      "\n"
      "commands:\n"
      "  list    print the device IDs of the units present\n"
      "\n"
      "Units are reached through USB and through a running pelmor-sim of this user.\n",
      to);
}

int list() {
  PELMOR_Load();
  const pelmorctl::PresentSet present = pelmorctl::waitForUnitsToSettle();
  PELMOR_Unload();
  if (present.none()) {
    std::puts("no units present");
    return 0;
  }
  for (int id = 0; id < PELMOR_DEVICE_COUNT; ++id) {
    if (present[id]) std::printf("%d\n", id);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    printUsage(stdout);
    return 0;
  }
  if (command == "list" && argc == 2) return list();
  if (command == "list" && argc == 3 && std::strcmp(argv[2], "--help") == 0) {
    std::puts("usage: pelmorctl list\n\nPrints the device ID of every unit present, one a line.");
    return 0;
  }
  std::fprintf(stderr, "pelmorctl: unknown command or arguments: %s\n", command.c_str());
  printUsage(stderr);
  return kExitUsage;
}
