// The English meaning of the library's result codes: the one table that every message of
// pelmorctl uses.
#pragma once

#include <string>

namespace pelmorctl {

// "parameter out of range (8)"; a code the table does not know is given as "result code N".
std::string resultText(int code);

}  // namespace pelmorctl
