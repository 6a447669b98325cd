#include "server_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace pelmor::iiod {
namespace {

std::mutex logMutex;
std::atomic<bool> verboseLog{false};

}  // namespace

void logLine(std::string_view text) {
  std::string line = "pelmor-iiod: ";
  line += text;
  line += '\n';
  const std::lock_guard lock(logMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void setVerbose(bool verbose) {
  verboseLog = verbose;
}

void logVerbose(std::string_view text) {
  if (verboseLog) logLine(text);
}

}  // namespace pelmor::iiod
