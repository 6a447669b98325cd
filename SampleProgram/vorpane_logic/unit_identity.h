// What tells one unit from another in the main window's list: where it is plugged in, its
// serial number where its descriptor has one, and a mark while another unit reports the same
// ID. Read through the library's identity extension; a library without it tells no more than
// the ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pelmor_api.h"

namespace vorpane {

// The identity of the unit registered under `id`; none when the library has no identity
// extension or no unit under the ID.
std::optional<PELMOR_UnitIdentity> readUnitIdentity(const PelmorApi& api, std::int16_t id);

// The identity as the list shows it, in the chosen language: "usb 1-2.4  製造番号 0042  (ID重複)".
std::string unitIdentityText(const PELMOR_UnitIdentity& identity);

}  // namespace vorpane
