// pelmorctl run as a child process, as a user runs it, and waits for the files it writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"

namespace pelmor::testing {

// pelmorctl with `args`; with a bus name, PELMOR_SIM_BUS names that simulator for it, as every
// client of the library chooses its simulator. Output is collected unless `setup` sends it
// elsewhere.
class CtlChild {
 public:
  CtlChild(const std::optional<std::string>& busName, const std::vector<std::string>& args,
           const ChildSetup& setup = {});
  CtlChild(const CtlChild&) = delete;
  CtlChild& operator=(const CtlChild&) = delete;

  void signal(int signalNumber) const { child_.signal(signalNumber); }
  // Blocks until pelmorctl exits; one that does not within the safety net is killed and fails
  // the current test.
  ChildOutcome wait(std::chrono::seconds safetyNet = std::chrono::seconds(60));

 private:
  ChildProcess child_;
};

// Runs pelmorctl to its end.
ChildOutcome runCtl(const std::optional<std::string>& busName, const std::vector<std::string>& args,
                    const ChildSetup& setup = {});

// Blocks on file-system events until `file` holds at least `lines` complete lines; false when
// the safety net passes first.
bool waitForLines(const std::filesystem::path& file, std::int64_t lines,
                  std::chrono::seconds safetyNet = std::chrono::seconds(30));

// Blocks on file-system events until `file` holds at least `bytes`.
bool waitForBytes(const std::filesystem::path& file, std::uintmax_t bytes,
                  std::chrono::seconds safetyNet = std::chrono::seconds(30));
// Blocks on file-system events in the file's folder until `done` answers true.
bool waitForFile(const std::filesystem::path& file, const std::function<bool()>& done,
                 std::chrono::seconds safetyNet);

std::string readFile(const std::filesystem::path& file);

}  // namespace pelmor::testing
