#include <array>

#include "commands.h"

namespace pelmorctl {
namespace {

constexpr std::array kCommands = {
    Command{"list", "print the device IDs of the units present and where they are",
            "usage: pelmorctl list\n"
            "\n"
            "Prints every unit present, one a line: its device ID, where it is plugged in, its\n"
            "serial number (- where it has none) and bcdDevice, and duplicate-id when another\n"
            "unit present reports the same ID (the one plugged in last is addressed):\n"
            "  3  usb 1-2.4  serial A1B2  bcd 0100\n",
            runList},
    Command{"read", "one conversion on each channel, as code and volts",
            "usage: pelmorctl read ID\n"
            "\n"
            "Converts one sample on CH1 and on CH2 of the unit with device ID ID (0 ... 15) and\n"
            "prints, per channel, the code (0 ... 4095) and the voltage:\n"
            "  CH1 2048 0.0000 V\n",
            runRead},
    Command{"dio", "show or set the digital lines D0 and D1",
            "usage: pelmorctl dio ID\n"
            "       pelmorctl dio ID D0|D1 input|low|high\n"
            "\n"
            "Without a line, prints the mode and the level of D0 and D1:\n"
            "  D0 input low\n"
            "  D1 clock-output high\n"
            "Modes: input, output-low, output-high, clock-output (D1 only).\n"
            "With a line, makes it an input or an output driving low or high.\n",
            runDio},
    Command{"clock", "actual clock periods; program the clock output",
            "usage: pelmorctl clock PERIOD\n"
            "       pelmorctl clock ID --out PERIOD\n"
            "\n"
            "PERIOD is in nanoseconds, or with a unit: 100000, 100us, 1.5ms, 1s.\n"
            "The first form prints the period that the internal sample clock (50 us ... 1 s)\n"
            "and the clock output (1 us ... 500 ms) would actually run at; it needs no unit.\n"
            "The second programs the clock output on D1 of unit ID and prints its period.\n"
            "Exit status 1 when neither clock can run at PERIOD.\n",
            runClock},
    Command{"record", "run a triggered recording into a file",
            "usage: pelmorctl record ID --output FILE [OPTIONS]\n"
            "\n"
            "  -o, --output FILE       the file to write (replaced when it exists); - is\n"
            "                          standard output\n"
            "  --format dat|csv|h5|sr  dat: one \"CH1,CH2\" line of codes per sample (the\n"
            "                          sample application's format); csv: the recording's\n"
            "                          description as \"# key: value\" lines, a header, then time\n"
            "                          and volts per recorded channel; h5: HDF5 with the codes\n"
            "                          and the description; sr: a sigrok session (see 'convert\n"
            "                          --help'). Default by the name's extension, dat otherwise\n"
            "  --trigger TYPE          soft (default: starts at once), ext-rising, ext-falling,\n"
            "                          ext-edge, rising, falling, above, below, inside, outside\n"
            "  --trigger-channel 1|2   the channel a signal trigger watches (default 1)\n"
            "  --level VOLTS           trigger level, -2.5 ... 2.5 V (default 0); for inside\n"
            "                          and outside the distance from 0 V, 0 ... 2.5 V\n"
            "  --hysteresis MV         0 ... 50 mV (default 0), for rising and falling\n"
            "  --pre-trigger N         samples kept from before the trigger, 0 ... 1048576\n"
            "  --channels 1|2|1,2      the channels to record (default 1,2)\n"
            "  --period PERIOD         internal sample clock, for example 1ms (default);\n"
            "                          50 us ... 1 s, 100 us and up with two channels\n"
            "  --external-clock        sample on the unit's external clock input instead\n"
            "  --samples N             stop after N samples from the trigger on (the file then\n"
            "                          holds the pre-trigger samples and these N)\n"
            "\n"
            "Without --samples the recording runs until Ctrl-C, which stops it cleanly and\n"
            "keeps every sample; so do SIGTERM, SIGHUP, SIGQUIT and the other signals that\n"
            "would end the tool. Progress is shown when standard error is a terminal.\n"
            "Exit status: 0 done, 1 failure (the file keeps what was recorded), 2 bad\n"
            "arguments.\n"
            "\n"
            "usage: pelmorctl record ID,ID,... --shared-clock ID --period PERIOD -o FILE\n"
            "                        [--channels 1|2|1,2] [--samples N] [--format csv|h5|sr|dat]\n"
            "                        [--trigger external|ext-rising|ext-falling|ext-edge\n"
            "                         [--pre-trigger N] [--trigger-from ID]]\n"
            "\n"
            "A group: the clock output on D1 of the --shared-clock unit (one of the group)\n"
            "wired to the external clock input of every unit of the group, its own too.\n"
            "Every unit is armed on its external clock, then the clock output started at\n"
            "PERIOD (50 us ... 500 ms, 100 us and up with two channels); row n of FILE\n"
            "(.csv, .h5, or .sr with one analog channel per column) holds sample n of\n"
            "every unit, in columns u<ID>_ch1, u<ID>_ch2. A .dat holds one unit: FILE.dat\n"
            "becomes FILE.u<ID>.dat (and its .json) per unit, line n the same edge in each.\n"
            "Stopping stops the clock first, then every unit. A unit that ends (removed,\n"
            "overrun) ends the group; units that took different numbers of samples (a\n"
            "missing wire) are reported. Either way the file keeps the samples that every\n"
            "unit gave, and the exit status is 1.\n"
            "With --trigger external every unit fires on the edge at its external trigger\n"
            "input, wired to every unit of the group: the same sample on every unit, with\n"
            "N samples of history before it. --trigger-from ID drives that edge on D0 of\n"
            "that unit (one of the group) once every unit holds its history; without it the\n"
            "edge comes from outside.\n",
            runRecord},
    Command{"convert", "convert a recording between .dat, .csv, .h5 and .sr",
            "usage: pelmorctl convert IN -o OUT [OPTIONS]\n"
            "\n"
            "Reads the recording IN and writes it to OUT with every sample and its description\n"
            "(unit, channels, period, trigger, times, end). Formats by the names' extensions:\n"
            "  .dat   lines of \"CH1,CH2\" codes; its description in NAME.dat.json beside it\n"
            "  .csv   \"# key: value\" lines, a header, then time and volts per channel\n"
            "  .h5    HDF5: dataset \"codes\" (uint16, samples x channels), description as\n"
            "         attributes\n"
            "  .sr    sigrok session, volts per channel (sigrok-cli, PulseView)\n"
            "\n"
            "  -o, --output FILE       the file to write (replaced when it exists)\n"
            "  --format dat|csv|h5|sr  the output's format, whatever its name\n"
            "  --input-format F        the input's format, whatever its name\n"
            "  --channels 1|2|1,2      for a .dat without its .json: the recorded channels\n"
            "  --period PERIOD         for a .dat without its .json: the sample period, or\n"
            "                          'external'\n"
            "  --unit ID               for a .dat without its .json: the unit's device ID\n"
            "\n"
            "Exit status: 0 done, 1 the input cannot be read or the output written, 2 bad\n"
            "arguments.\n",
            runConvert},
};

}  // namespace

// The span points into the constexpr array, which has static storage, so the span and the pointers
// that findCommand takes from it stay valid until the program ends.
std::span<const Command> commands() {
  return kCommands;
}

}  // namespace pelmorctl
