// The text forms in which the panel's bound fields are written to and read back from their
// controls. Independent of the process locale: the decimal point is written as '.', and read
// as '.' or as the user's locale's mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorpane {

// Decimal, as "%ld" writes it.
std::string formatInteger(std::int32_t value);

// A decimal integer with an optional sign and blanks or tabs around it, of any number of
// digits: one too long for 64 bits comes back as the nearest 64-bit value, so that a long
// number is a number out of every range, not "not an integer". Empty for an empty text or any
// other character.
std::optional<std::int64_t> parseWideInteger(const std::string& text);

// The same, empty also for a value that does not fit in 32 bits.
std::optional<std::int32_t> parseInteger(const std::string& text);

// 15 significant digits, as "%.15g" writes it: 0 as "0", 2.5 as "2.5".
std::string formatReal(double value);

// A finite decimal floating-point number with blanks or tabs around it; empty otherwise.
std::optional<double> parseReal(const std::string& text);

// The decimal mark of the user's locale, taken by parseReal beside '.'; set once at start. A
// digit, a sign or a blank is not taken.
void setLocaleDecimalMark(char mark);

// Volts of a converter code as the panel shows them: "-2.500", "0.000", "2.499".
std::string formatVolts(double volts);

}  // namespace vorpane
