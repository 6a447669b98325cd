// The description as a flat JSON object (the sidecar beside a .dat, and the member of a sigrok
// session that keeps what its own metadata cannot say).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "recording_description.h"

namespace pelmor::files {

std::string fieldsToJson(const std::vector<MetadataField>& fields);
// A flat object of strings and numbers; numbers keep their text. Throws std::invalid_argument
// for anything else.
std::map<std::string, std::string> jsonToFields(std::string_view json);

}  // namespace pelmor::files
