// A directory of the test's own under the system's temporary directory, removed with all it
// holds at destruction.
#pragma once

#include <filesystem>
#include <string>

namespace pelmor::testing {

class ScratchDir {
 public:
  // Creates "<tmp>/<prefix>.XXXXXX" (mkdtemp); a directory that cannot be made fails the test.
  explicit ScratchDir(const std::string& prefix = "pelmor-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  std::string str() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace pelmor::testing
