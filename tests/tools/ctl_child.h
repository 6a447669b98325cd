// pelmorctl run as a child process, as a user runs it, with its output and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmor::testing {

struct CtlOutcome {
  int exitStatus = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// A per-test directory under the system's temporary directory, removed at destruction. Used by
// the test's thread only.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// What a child gets besides its arguments.
struct CtlSetup {
  // Standard output goes here (a device such as /dev/full, say) instead of a file of its own;
  // CtlOutcome::out is then empty.
  std::optional<std::filesystem::path> stdoutPath;
  // RLIMIT_FSIZE: no file may grow past this many bytes, as on a disk that fills up.
  std::optional<std::uint64_t> fileSizeLimit;
};

// One pelmorctl process. Used by the test's thread only.
class CtlChild {
 public:
  // Starts `pelmorctl ARGS...` with its output going to files in `scratch`; with a bus name,
  // PELMOR_SIM_BUS names that simulator for it.
  CtlChild(const ScratchDir& scratch, const std::optional<std::string>& busName,
           const std::vector<std::string>& args, const CtlSetup& setup = {});
  // Kills the child if it still runs.
  ~CtlChild();
  CtlChild(const CtlChild&) = delete;
  CtlChild& operator=(const CtlChild&) = delete;

  void signal(int signalNumber) const;
  // Blocks until the child exits; a generous deadline is only a safety net against a hang.
  CtlOutcome wait(std::chrono::seconds safetyNet = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  std::filesystem::path outPath_;
  std::filesystem::path errPath_;
  bool ownStdout_ = true;
};

// Runs pelmorctl to its end.
CtlOutcome runCtl(const ScratchDir& scratch, const std::optional<std::string>& busName,
                  const std::vector<std::string>& args, const CtlSetup& setup = {});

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
