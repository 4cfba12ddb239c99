// Command line of the twin executables: what to run, for how long, which
// buttons to hold, which faults to put on the board, what to write out.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "board/i2c_fault.h"

namespace CLI {
class App;
}

namespace twin_tool {

// The motor's figures: a plant file to read, and whether to print the
// figures in force and end.
struct PlantOptions {
  std::string file;
  bool print = false;
};
void add_plant_options(CLI::App& app, PlantOptions& options);

// Push button 1..5 held from start_s to end_s (virtual seconds).
struct Press {
  int button = 0;
  double start_s = 0.0;
  std::optional<double> end_s;  // none: held to the end of the run
};

// A fault on the display's bus over a window of the run (virtual seconds).
struct I2cFaultOption {
  board::I2cFault fault = board::I2cFault::NoAcknowledge;
  double from_s = 0.0;
  double until_s = 0.0;
  board::I2cFaultWindow window() const {
    return {fault, static_cast<board::Time>(from_s * 1e9 + 0.5), static_cast<board::Time>(until_s * 1e9 + 0.5)};
  }
};

// The load torque on the output shaft becomes `nm` at `at_s` virtual
// seconds.
struct LoadStep {
  double at_s = 0.0;
  double nm = 0.0;
};

struct Options {
  double time_s = 10.0;
  std::vector<Press> presses;
  std::string screen;  // PNG of the glass at the end
  std::string frames;  // GIF, one frame per screen refresh
  std::string trace;   // CSV, one row per main-loop pass
  std::string plot;    // PNG or SVG of reference and output speed, and the duty
  double plot_from_s = 0.0;  // the plot leaves out the passes before this time
  bool no_display = false;
  bool no_crystal = false;
  std::optional<std::uint32_t> tick_start;
  double load_nm = 0.0;               // from the start
  std::vector<LoadStep> load_steps;  // later, times rising
  std::vector<I2cFaultOption> i2c_faults;
  bool realtime = false;
  bool quiet = false;
  PlantOptions plant;
};

// Longest run accepted, in virtual seconds.
inline constexpr double kMaxTime_s = 1.0e6;

// Largest load torque accepted, in N m; anything above the gearbox's stall
// torque (well under 1 N m) already holds the shaft.
inline constexpr double kMaxLoad_Nm = 1000.0;

// Outcome of parsing: options to run with, or an exit status (0 after
// --help, 2 after a bad command line) with the text already printed.
struct ParseResult {
  std::optional<Options> options;
  int exit_status = 0;
};

// What another tool on the same command line adds: its own description,
// options, and a check after parsing (throws std::invalid_argument).
struct Extension {
  std::string description;
  std::function<void(CLI::App&)> add;
  std::function<void(const Options&)> check;
};

ParseResult parse_options(const std::string& program, int argc, const char* const* argv, const Extension& extension = {});

// Output files are checked before the run, so that a long run does not end
// in an unwritable path: the name, its extension (one of `exts`, any case)
// and its folder. Empty, or what is wrong; `kinds` names the extensions.
std::string check_output(const std::string& path, std::initializer_list<const char*> exts, const std::string& kinds);

// "2@1.5-3" or "2@1.5"; throws std::invalid_argument with a message.
Press parse_press(const std::string& text);

// "sda-stuck-low@2-2.6": a kind of board::kI2cFaultNames and a window of
// seconds; throws std::invalid_argument with a message.
I2cFaultOption parse_i2c_fault(const std::string& text);

// --load, repeatable: "NM" or "NM@0" from the start, "NM@T" from T seconds.
void add_load_option(CLI::App& app, std::vector<std::string>& texts);

// One --load value; throws std::invalid_argument with a message.
LoadStep parse_load(const std::string& text);

// All --load values in the order given: the load from the start (0 if none
// is given) and the later steps. Times must rise strictly, and a step at or
// after `run_s` (the run's length) is refused. Throws std::invalid_argument.
void parse_loads(const std::vector<std::string>& texts, double run_s, double& start_nm, std::vector<LoadStep>& steps);

}  // namespace twin_tool
