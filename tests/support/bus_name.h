// A simulator bus name of the caller's own.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>

namespace pelmor::testing {

// "pelmor-test.<pid>.<n>": never the default address, never shared by two tests, nor by two
// calls in one process.
inline std::string uniqueBusName() {
  static std::atomic<unsigned> counter{0};
  return "pelmor-test." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

}  // namespace pelmor::testing
