// What a guest scenario works with: the gadget program to start units with, and the record of
// what went wrong. A scenario passes when it recorded nothing.
//
// One thread (the scenario runner's).
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gadget_process.h"
#include "registration_watch.h"

namespace pelmor::usbvm {

using pelmor::testing::RegistrationWatch;

class ScenarioContext {
 public:
  explicit ScenarioContext(std::string gadgetProgram) : gadgetProgram_(std::move(gadgetProgram)) {}

  // A unit plugged in: `unitOption` as pelmor-gadget's --unit takes it. Null (and a failure
  // recorded) when it did not come up.
  std::unique_ptr<GadgetProcess> plug(const std::string& unitOption);

  // Records a failure unless `ok`; returns `ok` so that a scenario can stop early.
  bool expect(bool ok, const std::string& what);
  template <typename A, typename B>
  bool expectEq(const A& got, const B& want, const std::string& what) {
    if (got == want) return true;
    std::ostringstream text;
    text << what << ": got " << +got << ", want " << +want;
    return expect(false, text.str());
  }

  const std::string& gadgetProgram() const { return gadgetProgram_; }
  RegistrationWatch& registrations() { return watch_; }
  const std::vector<std::string>& failures() const { return failures_; }
  void clearFailures() { failures_.clear(); }

 private:
  std::string gadgetProgram_;
  RegistrationWatch watch_;
  std::vector<std::string> failures_;
};

}  // namespace pelmor::usbvm
