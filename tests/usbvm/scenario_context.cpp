/*
 * Starts gadget processes for a scenario and collects the texts of failed expectations; plug()
 * reports through expect(), so a gadget that does not come up leaves a record as well as a null
 * result.
 */
#include "scenario_context.h"

namespace pelmor::usbvm {

std::unique_ptr<GadgetProcess> ScenarioContext::plug(const std::string& unitOption) {
  auto gadget = std::make_unique<GadgetProcess>(gadgetProgram_,
                                                std::vector<std::string>{"--unit", unitOption});
  if (!expect(gadget->waitReady(), "gadget for unit " + unitOption + " came up")) return nullptr;
  return gadget;
}

bool ScenarioContext::expect(bool ok, const std::string& what) {
  if (!ok) failures_.push_back(what);
  return ok;
}

}  // namespace pelmor::usbvm
