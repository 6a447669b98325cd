// The command lines that libiio's network clients send, parsed into what they ask for. Pure: no
// I/O and no unit access, so that any byte sequence can be thrown at it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmor::iiod {

enum class CommandKind {
  Empty,    // a blank line: nothing to answer
  Invalid,  // not a command this server knows: answered with -EINVAL
  Version,
  Print,
  ZPrint,
  Help,
  Exit,
  Timeout,
  Open,
  Close,
  Read,
  Write,
  ReadBuf,
  WriteBuf,
  GetTrig,
  SetTrig,
  SetBuffersCount,
};

// Which attribute set a READ or WRITE addresses.
enum class AttrScope { Device, Debug, Buffer, Channel };

struct Command {
  CommandKind kind = CommandKind::Empty;
  std::string device;  // as the client named it: an ID, a label or a name
  AttrScope scope = AttrScope::Device;
  bool output = false;       // OUTPUT rather than INPUT channel
  std::string channel;       // with AttrScope::Channel
  std::string attribute;     // empty: every attribute of the scope
  std::uint64_t number = 0;  // TIMEOUT ms, OPEN samples, READBUF/WRITEBUF/WRITE bytes, SET count
  std::string mask;          // OPEN: the channel mask in hex, most significant word first
  bool cyclic = false;       // OPEN ... CYCLIC
  std::string trigger;       // SETTRIG: empty detaches
};

// One line without its line end ("\n" or "\r\n" already removed, or not: trailing CR, spaces
// and tabs are ignored). Keywords are accepted in upper or lower case.
Command parseCommand(std::string_view line);

// A decimal number of at most 20 digits that fits 64 bits; false for anything else.
bool parseDecimal(std::string_view text, std::uint64_t& value);

}  // namespace pelmor::iiod
