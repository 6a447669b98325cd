// Lets GoogleTest show a table case by its name (in listings and in CTest's test names)
// rather than as a dump of its bytes. Every case struct of these tests has a `name`.
#pragma once

#include <ostream>

namespace pelmor::testing {
namespace {  // the including test file's own cases live in this same unnamed namespace

template <typename Case>
requires requires(const Case& c) {
  *static_cast<std::ostream*>(nullptr) << c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace
}  // namespace pelmor::testing
