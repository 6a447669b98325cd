#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "group_recording.h"
#include "recording_format.h"
#include "recording_reader.h"
#include "recording_writer.h"

namespace pelmorctl {
namespace {

using pelmor::files::RecordingDescription;
using pelmor::files::RecordingFormat;

struct ConvertOptions {
  std::string input;
  std::string output;
  std::optional<RecordingFormat> inputFormat;
  std::optional<RecordingFormat> outputFormat;
  // What a .dat without its sidecar cannot say for itself.
  std::optional<std::string> channels;
  std::optional<std::int32_t> periodNs;  // 0: external clock
  std::optional<std::int16_t> unitId;
};

RecordingFormat parseFormat(const std::string& text) {
  const auto format = pelmor::files::formatFromName(text);
  if (!format) throw UsageError("format '" + text + "': must be dat, csv, h5 or sr");
  return *format;
}

RecordingFormat formatOf(const std::optional<RecordingFormat>& given, const std::string& path,
                         const char* which) {
  if (given) return *given;
  const auto format = pelmor::files::formatFromPath(path);
  if (!format) {
    throw UsageError(std::string(which) + " '" + path +
                     "': name it .dat, .csv, .h5 or .sr, or give its format");
  }
  return *format;
}

ConvertOptions parseConvertOptions(const std::vector<std::string>& args) {
  ConvertOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "-o" || arg == "--output") {
      options.output = value();
    } else if (arg == "--format") {
      options.outputFormat = parseFormat(value());
    } else if (arg == "--input-format") {
      options.inputFormat = parseFormat(value());
    } else if (arg == "--channels") {
      const std::string& channels = value();
      if (channels != "1" && channels != "2" && channels != "1,2") {
        throw UsageError("channels '" + channels + "': must be 1, 2 or 1,2");
      }
      options.channels = channels;
    } else if (arg == "--period") {
      const std::string& period = value();
      options.periodNs = period == "external" ? 0 : parsePeriodNs(period, "period");
    } else if (arg == "--unit") {
      options.unitId = parseDeviceId(value());
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      throw UsageError("unknown option " + arg);
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      throw UsageError("one input file only");
    }
  }
  if (options.input.empty()) throw UsageError("no input file");
  if (options.output.empty()) throw UsageError("no output file (-o FILE)");
  options.inputFormat = formatOf(options.inputFormat, options.input, "input");
  options.outputFormat = formatOf(options.outputFormat, options.output, "output");
  return options;
}

// The settings given on the command line, for a .dat that has no sidecar.
std::optional<RecordingDescription> datSettings(const ConvertOptions& options) {
  if (!options.channels && !options.periodNs) return std::nullopt;
  if (*options.inputFormat != RecordingFormat::Dat) {
    throw UsageError("--channels and --period describe a .dat that has no .json; " + options.input +
                     " describes itself");
  }
  if (!options.channels || !options.periodNs) {
    throw UsageError("a .dat without its .json needs both --channels and --period");
  }
  RecordingDescription description;
  description.ch1 = *options.channels != "2";
  description.ch2 = *options.channels != "1";
  description.requestedPeriodNs = *options.periodNs;
  description.actualPeriodNs = static_cast<double>(*options.periodNs);
  if (options.unitId) description.unitId = *options.unitId;
  return description;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// A group's file (several units' columns side by side) into another format of groups; a .dat
// holds one unit, so a group goes to one NAME.uID.dat per unit.
int convertGroup(const ConvertOptions& options, const pelmor::files::GroupFile& group) {
  pelmor::files::GroupDescription final = group.description;
  final.sampleCount = group.rows();
  const std::string files =
      pelmor::files::groupFilesText(*options.outputFormat, options.output, final);
  std::string error;
  auto writer =
      pelmor::files::createGroupWriter(*options.outputFormat, options.output, final, error);
  if (!writer) {
    std::fprintf(stderr, "pelmorctl convert: cannot create %s: %s\n", files.c_str(), error.c_str());
    return kExitFailure;
  }
  std::vector<const std::int16_t*> columns;
  for (const auto& column : group.columns) columns.push_back(column.data());
  if (!writer->append(columns, group.rows()) || !writer->finish(final)) {
    std::fprintf(stderr, "pelmorctl convert: writing %s failed: %s\n", files.c_str(),
                 writer->errorText().c_str());
    return kExitFailure;
  }
  if (*options.outputFormat == RecordingFormat::Dat) {
    std::fprintf(stderr, "a group of %zu units: written to %s\n", final.units.size(),
                 files.c_str());
  }
  return kExitOk;
}

}  // namespace

int runConvert(const CommandLine& line) {
  const ConvertOptions options = parseConvertOptions(line.args);
  if (sameFile(options.input, options.output)) {
    throw UsageError("the output would replace the input: give another name");
  }
  // Bad arguments (exit status 2), not a file that cannot be read.
  const std::optional<RecordingDescription> settings = datSettings(options);
  try {
    if (const auto group = pelmor::files::readGroupRecording(options.input, *options.inputFormat)) {
      return convertGroup(options, *group);
    }
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "pelmorctl convert: %s\n", error.what());
    return kExitFailure;
  }
  pelmor::files::Recording recording;
  try {
    recording = pelmor::files::readRecording(options.input, *options.inputFormat, settings);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "pelmorctl convert: %s\n", error.what());
    return kExitFailure;
  }
  RecordingDescription final = recording.description;
  final.sampleCount = recording.samples();
  std::string error;
  auto writer = pelmor::files::createWriter(*options.outputFormat, options.output, final,
                                            /*sidecar=*/true, error);
  if (!writer) {
    std::fprintf(stderr, "pelmorctl convert: cannot create %s: %s\n", options.output.c_str(),
                 error.c_str());
    return kExitFailure;
  }
  const std::int16_t* ch1 = recording.ch1.empty() ? nullptr : recording.ch1.data();
  const std::int16_t* ch2 = recording.ch2.empty() ? nullptr : recording.ch2.data();
  if (!writer->append(ch1, ch2, recording.samples()) || !writer->finish(final)) {
    std::fprintf(stderr, "pelmorctl convert: writing %s failed: %s\n", options.output.c_str(),
                 writer->errorText().c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace pelmorctl
