#include "signal_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace pelmor::sim {
namespace {

using firmware::AnalogSignal;
using firmware::SignalKind;

struct KindName {
  SignalKind kind;
  std::string_view name;
};
constexpr KindName kKindNames[] = {
    {SignalKind::Dc, "dc"},         {SignalKind::Sine, "sine"},
    {SignalKind::Square, "square"}, {SignalKind::Triangle, "triangle"},
    {SignalKind::Noise, "noise"},   {SignalKind::Counter, "counter"},
    {SignalKind::Random, "random"}, {SignalKind::Clock, "clock"},
};

std::string_view kindName(SignalKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

bool isWaveform(SignalKind kind) {
  return kind == SignalKind::Sine || kind == SignalKind::Square || kind == SignalKind::Triangle;
}

// The keys each kind takes.
bool kindTakes(SignalKind kind, std::string_view key) {
  const auto among = [key](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
      if (k == key) return true;
    }
    return false;
  };
  switch (kind) {
    case SignalKind::Dc:
      return among({"v"});
    case SignalKind::Sine:
    case SignalKind::Square:
    case SignalKind::Triangle:
      return among({"freq", "amp", "offset"});
    case SignalKind::Noise:
      return among({"amp", "offset", "seed"});
    case SignalKind::Counter:
      return among({"start", "step"});
    case SignalKind::Random:
      return among({"seed"});
    case SignalKind::Clock:
      return among({"tick-ns"});
  }
  return false;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// Stores `value` into the field that `key` names. False with `error` set when it does not fit.
bool setField(AnalogSignal& signal, std::string_view key, std::string_view value,
              std::string& error) {
  const auto bad = [&](std::string_view why) {
    error = "bad value for " + std::string(key) + ": '" + std::string(value) + "' (" +
            std::string(why) + ")";
    return false;
  };
  if (key == "start") {
    int start = 0;
    if (!parseNumber(value, start) || start < 0 || start > 4095) return bad("0 ... 4095");
    signal.start = static_cast<std::uint16_t>(start);
    return true;
  }
  if (key == "step") {
    if (!parseNumber(value, signal.step)) return bad("a whole number");
    return true;
  }
  if (key == "seed") {
    if (!parseNumber(value, signal.seed)) return bad("a whole number 0 ... 2^64-1");
    return true;
  }
  if (key == "tick-ns") {
    if (!parseNumber(value, signal.tickNs) || signal.tickNs < 1) return bad("a whole number >= 1");
    return true;
  }
  double number = 0.0;
  if (!parseNumber(value, number) || !std::isfinite(number)) return bad("a number");
  if (key == "freq") {
    if (number < 0.0) return bad("not negative");
    signal.frequencyHz = number;
  } else if (key == "amp") {
    signal.amplitude = number;
  } else if (key == "offset") {
    signal.offset = number;
  } else {
    signal.volts = number;
  }
  return true;
}

}  // namespace

std::optional<AnalogSignal> parseSignal(std::string_view text, int channel, std::string& error) {
  AnalogSignal signal = firmware::defaultSignal(channel);
  const std::size_t comma = text.find(',');
  const std::string_view name = text.substr(0, comma);
  bool known = false;
  for (const KindName& entry : kKindNames) {
    if (entry.name == name) {
      signal.kind = entry.kind;
      known = true;
    }
  }
  if (!known) {
    error = "unknown signal kind '" + std::string(name) + "'";
    return std::nullopt;
  }
  if (comma == std::string_view::npos) return signal;
  std::string_view rest = text.substr(comma + 1);
  while (true) {
    const std::size_t next = rest.find(',');
    const std::string_view item = rest.substr(0, next);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      error = "expected KEY=VALUE, got '" + std::string(item) + "'";
      return std::nullopt;
    }
    const std::string_view key = item.substr(0, equals);
    if (!kindTakes(signal.kind, key)) {
      error = std::string(name) + " takes no key '" + std::string(key) + "'";
      return std::nullopt;
    }
    if (!setField(signal, key, item.substr(equals + 1), error)) return std::nullopt;
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return signal;
}

std::string formatSignal(const AnalogSignal& s) {
  std::string out(kindName(s.kind));
  const auto add = [&out](std::string_view key, auto value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(",").append(key).append("=").append(digits, end);
  };
  if (s.kind == SignalKind::Dc) add("v", s.volts);
  if (isWaveform(s.kind)) add("freq", s.frequencyHz);
  if (isWaveform(s.kind) || s.kind == SignalKind::Noise) {
    add("amp", s.amplitude);
    add("offset", s.offset);
  }
  if (s.kind == SignalKind::Noise || s.kind == SignalKind::Random) add("seed", s.seed);
  if (s.kind == SignalKind::Counter) {
    add("start", s.start);
    add("step", s.step);
  }
  if (s.kind == SignalKind::Clock) add("tick-ns", s.tickNs);
  return out;
}

std::string_view signalSyntaxHelp() {
  return "Signals: KIND[,KEY=VALUE]...  (volts, hertz; codes 0 ... 4095)\n"
         "  dc,v=0                        a constant level\n"
         "  sine,freq=50,amp=1,offset=0   also square, triangle (amp = peak)\n"
         "  noise,amp=1,offset=0,seed=S   uniform in offset +- amp, seeded per sample\n"
         "  counter,start=S,step=1        code of sample n = (start + n*step) mod 4096\n"
         "  random,seed=S                 code of sample n = low 12 bits of splitmix64(seed, n)\n"
         "  clock,tick-ns=100000           code = (time in ns / tick-ns) mod 4096, the same on\n"
         "                                every unit that samples at the same moment\n"
         "  Defaults that differ per channel: start 0 / 2048, seed 1 / 2 (CH1 / CH2).\n";
}

}  // namespace pelmor::sim
