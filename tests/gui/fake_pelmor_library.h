// A scripted stand-in for the device library behind the PelmorApi table: it logs every call
// with its arguments and answers from its fields. One instance is active at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelmor_api.h"

namespace vorpane::testing {

class FakeLibrary {
 public:
  FakeLibrary();
  ~FakeLibrary();
  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;

  // The table whose functions reach this instance.
  static PelmorApi table();

  // Calls as "Name(arg,arg,...)", in order.
  std::vector<std::string> calls;
  // Result of each named function (without prefix); 0 when not set.
  std::map<std::string, std::int16_t> results;

  int chkResult = 0;
  // When not empty, Chk answers 0 for these IDs only and 6 for the others.
  std::set<int> presentIds;
  std::uint8_t modes[2] = {0, 0};         // DIO_Status
  std::uint8_t levels = 0;                // DIO_In
  std::uint16_t codes[2] = {2048, 2048};  // Ad_Single per channel
  double actualOffsetNs = 0.9;            // IntClk and ExtTimer answer request + this

  std::uint8_t state = 2;     // Get_Status
  std::uint8_t endCause = 0;  // Recording_Info: why the recording ended (PELMOR_END_*)
  // Sample pairs the recording holds, oldest first: Get_Status reports them all ready,
  // Get_Data hands out as many as asked for.
  std::deque<std::pair<std::int16_t, std::int16_t>> ready;
  // Unit_Identity answers from here (not logged: the main window asks at every refresh); 6 for
  // an ID not in it.
  std::map<int, PELMOR_UnitIdentity> identities;
  void addPairs(int count, int firstCode = 0);

  // The calls whose name starts with `name`.
  std::vector<std::string> callsTo(const std::string& name) const;
  std::int16_t resultOf(const std::string& name) const;

  static FakeLibrary* active;
};

}  // namespace vorpane::testing
