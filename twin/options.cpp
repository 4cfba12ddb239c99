/*
 * Turns command-line text into checked run settings. Small parsers read the single values and
 * throw std::invalid_argument with a message for the user; parse_options registers the options
 * with CLI11, calls those parsers after the library's own parse and turns a throw into a message
 * and an exit status. The run time is settled first, because presses, faults, loads and the plot's
 * start are compared with it. check_output, add_plant_options and parse_loads also serve programs
 * with a command line of their own.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace twin_tool {

namespace {

// A plain decimal number of seconds; rejects empty text, trailing
// characters, infinities and NaN.
double parse_seconds(const std::string& text, const std::string& what) {
  if (text.empty()) throw std::invalid_argument(what + " is missing");
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  // strtod by itself would take "5s" as 5, and also accept "0x10", "inf" and "nan". The end
  // pointer catches the first, the letters x and n the rest; "1e3" passes as 1000.
  if (end != begin + text.size() || errno == ERANGE || !std::isfinite(v) || text.find_first_of("xXnN") != std::string::npos) {
    throw std::invalid_argument(what + " '" + text + "' is not a number of seconds");
  }
  if (v < 0.0) throw std::invalid_argument(what + " '" + text + "' is negative");
  return v;
}

// The path's ending is lowered before it is compared, so "Run.PNG" matches ".png". The entries of
// exts have to be in lower case and carry the dot.
bool has_extension(const std::string& path, std::initializer_list<const char*> exts) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : exts) {
    if (ext == e) return true;
  }
  return false;
}

}  // namespace

// Gives the problem as text, or an empty string when there is none. It looks at the name and the
// folders but does not open the file, so a write can still fail later.
std::string check_output(const std::string& path, std::initializer_list<const char*> exts, const std::string& kinds) {
  if (path.empty()) return "the file name is empty";
  if (path.find('\n') != std::string::npos || path.find('\r') != std::string::npos) {
    return "the file name contains a line break";
  }
  if (!has_extension(path, exts)) return "'" + path + "' should end in " + kinds;
  const std::filesystem::path p(path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return "'" + path + "' is a folder";
  // A bare name such as "out.png" has no parent path, so the current folder is the one looked up.
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(dir, ec)) return "folder '" + dir.string() + "' does not exist";
  return {};
}

void add_plant_options(CLI::App& app, PlantOptions& options) {
  app.add_option("--plant", options.file, "read the motor's figures from a plant file (see --print-plant)")
      ->type_name("FILE.toml");
  app.add_flag("--print-plant", options.print, "print the motor's figures in force as a plant file, and end");
}

Press parse_press(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos) throw std::invalid_argument("'" + text + "' is not BUTTON@START[-END]");
  const std::string button = text.substr(0, at);
  if (button.size() != 1 || button[0] < '1' || button[0] > '5') {
    throw std::invalid_argument("button '" + button + "' is not one of 1..5");
  }
  Press p;
  p.button = button[0] - '0';
  const std::string span = text.substr(at + 1);
  // The separator is the first '-' after the start's first character, so a
  // leading minus is reported as a negative start.
  const auto dash = span.find('-', 1);
  if (dash == std::string::npos) {
    p.start_s = parse_seconds(span, "start");
  } else {
    p.start_s = parse_seconds(span.substr(0, dash), "start");
    p.end_s = parse_seconds(span.substr(dash + 1), "end");
    if (!(*p.end_s > p.start_s)) {
      throw std::invalid_argument("in '" + text + "' the end does not come after the start");
    }
  }
  return p;
}

// "no-ack@2-3" gives that fault from 2 to 3 s. Unlike a press, a fault must state its end. The
// names offered in the message come from the board's own table, so a kind added there shows up
// without a change here.
I2cFaultOption parse_i2c_fault(const std::string& text) {
  std::string kinds;
  for (const auto& [name, fault] : board::kI2cFaultNames) kinds += (kinds.empty() ? "" : ", ") + std::string(name);
  const auto at = text.find('@');
  if (at == std::string::npos) throw std::invalid_argument("'" + text + "' is not KIND@FROM-UNTIL");
  const std::string kind = text.substr(0, at);
  const auto fault = board::i2c_fault_named(kind);
  if (!fault) throw std::invalid_argument("fault '" + kind + "' is not one of " + kinds);
  I2cFaultOption f;
  f.fault = *fault;
  const std::string span = text.substr(at + 1);
  const auto dash = span.find('-', 1);
  if (dash == std::string::npos) throw std::invalid_argument("'" + text + "' has no end: KIND@FROM-UNTIL");
  f.from_s = parse_seconds(span.substr(0, dash), "start");
  f.until_s = parse_seconds(span.substr(dash + 1), "end");
  if (!(f.until_s > f.from_s)) throw std::invalid_argument("in '" + text + "' the end does not come after the start");
  return f;
}

// Collects the texts as given; parse_loads reads them once the run time is known. Without
// allow_extra_args(false) a --load would also take the values that follow it, such as gain_sweep's
// FROM TO STEP.
void add_load_option(CLI::App& app, std::vector<std::string>& texts) {
  app.add_option("--load", texts,
                 "load torque on the output shaft in N m, from the start or from T seconds on; repeatable, "
                 "times rising")
      ->type_name("NM[@T]")
      ->allow_extra_args(false);
}

LoadStep parse_load(const std::string& text) {
  const auto at = text.find('@');
  const std::string torque = text.substr(0, at);
  LoadStep step;
  const char* begin = torque.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // errno is not tested here: a value too large for a double comes back as infinity, which
  // isfinite refuses.
  if (torque.empty() || end != begin + torque.size() || !std::isfinite(v) ||
      torque.find_first_of("xXnN") != std::string::npos) {
    throw std::invalid_argument("--load '" + text + "' is not a torque in N m");
  }
  if (v < 0.0 || v > kMaxLoad_Nm) {
    throw std::invalid_argument("--load must lie between 0 and 1000 N m (it opposes the rotation)");
  }
  step.nm = v;
  if (at != std::string::npos) step.at_s = parse_seconds(text.substr(at + 1), "--load " + text + ": time");
  return step;
}

// Splits the loads into the torque at the start and the later steps: "0.2@0", "0.5@3" and "0.1@5"
// in a 9 s run give start_nm 0.2 and steps at 3 and 5 s. Earlier contents of both outputs are
// dropped, and a throw can leave them partly filled.
void parse_loads(const std::vector<std::string>& texts, double run_s, double& start_nm, std::vector<LoadStep>& steps) {
  start_nm = 0.0;
  steps.clear();
  bool from_start = false;
  for (const std::string& text : texts) {
    const LoadStep step = parse_load(text);
    // from_start is needed because a load at 0 adds nothing to steps: without it a "0.3@0" after
    // "0.2@0" would count as the first and replace it. As it is, 0 is not above last = 0 and the
    // text is refused.
    const bool first = !from_start && steps.empty();
    const double last = steps.empty() ? 0.0 : steps.back().at_s;
    if (!first && !(step.at_s > last)) {
      throw std::invalid_argument("--load " + text + " does not come after the change before it: times must rise");
    }
    if (step.at_s >= run_s) throw std::invalid_argument("--load " + text + " changes after the run has ended");
    if (step.at_s == 0.0) {
      start_nm = step.nm;
      from_start = true;
    } else {
      steps.push_back(step);
    }
  }
}

// The result holds options just when the command line was good; otherwise the caller ends with
// exit_status, 0 after help and 2 after an error.
ParseResult parse_options(const std::string& program, int argc, const char* const* argv, const Extension& extension) {
  CLI::App app{extension.description.empty()
                   ? program + " on the twin: the firmware runs unchanged against a simulated board in virtual time."
                   : extension.description};
  app.name(program);
  Options o;
  std::vector<std::string> presses;
  std::vector<std::string> i2c_faults;
  std::string time_text;
  std::vector<std::string> loads;
  // -1 marks the option as not given. The type has 64 bits so that it can hold both that mark and
  // the top value 4294967295.
  std::int64_t tick_start = -1;

  app.add_option("--time", time_text, "virtual run time in seconds (default 10)")->type_name("SECONDS");
  app.add_option("--press", presses,
                 "hold push button 1..5 from START to END seconds, or to the end of the run; repeatable")
      ->type_name("BUTTON@START[-END]")
      ->allow_extra_args(false);
  app.add_option("--screen", o.screen, "write the glass at the end as a PNG")->type_name("FILE.png");
  app.add_option("--frames", o.frames, "write every screen refresh as a GIF frame, at true timing")->type_name("FILE.gif");
  app.add_option("--trace", o.trace, "write one CSV row per main-loop pass")->type_name("FILE.csv");
  app.add_option("--plot", o.plot, "plot reference and output speed, and the duty below, with gnuplot")
      ->type_name("FILE.png|FILE.svg");
  std::string plot_from_text;
  app.add_option("--plot-from", plot_from_text, "the plot starts at this virtual time (a close-up of the end)")
      ->type_name("SECONDS");
  app.add_flag("--no-display", o.no_display, "no display on the bus: nothing acknowledges on I2C1");
  app.add_flag("--no-crystal", o.no_crystal, "the external 8 MHz oscillator never starts");
  app.add_option("--tick-start", tick_start, "the millisecond counter starts at N (0..4294967295)")
      ->type_name("N")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{UINT32_MAX}));
  app.add_option("--i2c-fault", i2c_faults,
                 "put a fault on the display's I2C bus from FROM to UNTIL seconds: arbitration-lost, bus-error, "
                 "sda-stuck-low (held until the first bus recovery after UNTIL) or no-ack; repeatable")
      ->type_name("KIND@FROM-UNTIL")
      ->allow_extra_args(false);
  add_load_option(app, loads);
  app.add_flag("--realtime", o.realtime, "pace virtual time to the wall clock");
  app.add_flag("-q,--quiet", o.quiet, "no progress indication");
  add_plant_options(app, o.plant);
  if (extension.add) extension.add(app);

  ParseResult result;
  try {
    app.parse(argc, argv);
    if (!time_text.empty()) {
      o.time_s = parse_seconds(time_text, "--time");
      if (!(o.time_s > 0.0)) throw std::invalid_argument("--time must be more than 0 seconds");
      if (o.time_s > kMaxTime_s) throw std::invalid_argument("--time may be at most 1000000 seconds");
    }
    for (const std::string& text : presses) {
      Press p = parse_press(text);
      // Just the start is checked against the run; the end of a press may lie past it.
      if (p.start_s >= o.time_s) {
        throw std::invalid_argument("--press " + text + " starts after the run has ended");
      }
      o.presses.push_back(p);
    }
    for (const std::string& text : i2c_faults) {
      const I2cFaultOption f = parse_i2c_fault(text);
      if (f.from_s >= o.time_s) throw std::invalid_argument("--i2c-fault " + text + " starts after the run has ended");
      o.i2c_faults.push_back(f);
    }
    if (!plot_from_text.empty()) {
      o.plot_from_s = parse_seconds(plot_from_text, "--plot-from");
      if (o.plot_from_s >= o.time_s) throw std::invalid_argument("--plot-from must come before the end of the run");
    }
    if (tick_start >= 0) o.tick_start = static_cast<std::uint32_t>(tick_start);
    parse_loads(loads, o.time_s, o.load_nm, o.load_steps);
    struct Out {
      const char* option;
      const std::string& path;
      std::initializer_list<const char*> exts;
      const char* kinds;
    };
    const Out outs[] = {{"--screen", o.screen, {".png"}, ".png"},
                        {"--frames", o.frames, {".gif"}, ".gif"},
                        {"--trace", o.trace, {".csv"}, ".csv"},
                        {"--plot", o.plot, {".png", ".svg"}, ".png or .svg"}};
    for (const Out& out : outs) {
      // Asks whether the option was given, so that an empty name, as in --screen "", reaches
      // check_output and is refused.
      if (app.count(out.option) == 0) continue;
      const std::string problem = check_output(out.path, out.exts, out.kinds);
      if (!problem.empty()) throw std::invalid_argument(std::string(out.option) + ": " + problem);
    }
    // Comes last, so the caller's check sees the options filled in and checked. It can refuse them
    // with std::invalid_argument, which is caught below.
    if (extension.check) extension.check(o);
  } catch (const CLI::CallForHelp&) {
    // This handler has to stand before the one for ParseError, a base class of CallForHelp, or
    // help would be reported as an error.
    std::cout << app.help();
    result.exit_status = 0;
    return result;
  } catch (const CLI::ParseError& e) {
    std::cerr << program << ": " << e.what() << "\nRun with --help for the options.\n";
    result.exit_status = 2;
    return result;
  } catch (const std::invalid_argument& e) {
    std::cerr << program << ": " << e.what() << "\nRun with --help for the options.\n";
    result.exit_status = 2;
    return result;
  }
  result.options = o;
  return result;
}

}  // namespace twin_tool
