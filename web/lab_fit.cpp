// plant_fit in the page: the twin's motor fitted to a board's static curve
// and, if given, a step response and a coast-down, with the same C++ on the
// same firmware; the result is the plant file the tool writes. (The tool's
// predictions run the other lab tools as processes: not here.)
#include <emscripten.h>

#include <sstream>
#include <string>

#include "board/motor_params.h"
#include "lab_plant.h"
#include "plant_fit.h"
#include "twin/plant.h"

namespace lab = web::lab;
namespace fit = twin_tool::fit;

extern "C" {

// As `plant_fit --curve C [--step S --step-duty|--step-reference X]
// [--coast K --coast-duty|--coast-reference Y] [--hold H]... [--plant P]`:
// the CSV texts (step and coast empty: none), kind 0 for a duty, 1 for an
// open-loop reference, the --hold values one per line, and the names that
// stand for the files' paths in the plant file's first line. The plant
// file, or null with lab_error().
EMSCRIPTEN_KEEPALIVE const char* lab_fit_plant(const char* curve_csv, const char* step_csv, int step_kind,
                                               double step_command, const char* coast_csv, int coast_kind,
                                               double coast_command, const char* holds, const char* curve_name,
                                               const char* step_name, const char* coast_name,
                                               const char* start_plant) {
  if (const std::string problem = lab::use_plant(start_plant); !problem.empty()) {
    return lab::fail("plant file: " + problem);
  }
  board::MotorParams start = twin::plant::params();
  fit::Input input;
  std::istringstream hold_lines(holds);
  for (std::string h; std::getline(hold_lines, h);) {
    if (h.empty()) continue;
    std::string name;
    if (const std::string problem = fit::parse_hold(h, start, name); !problem.empty()) {
      return lab::fail("--hold " + problem);
    }
    input.held.push_back(name);
  }
  if (const std::string problem = board::check_motor_params(start); !problem.empty()) {
    return lab::fail("--hold: the figures cannot run: " + problem);
  }
  twin::plant::set_params(start);

  std::string error;
  input.curve = fit::parse_curve_csv(curve_csv, error);
  if (!error.empty()) return lab::fail(std::string(curve_name) + ": " + error);
  const auto drive = [](int kind) { return kind == 0 ? fit::Drive::Duty : fit::Drive::Reference; };
  if (step_csv[0] != '\0') {
    input.step = fit::parse_record_csv(step_csv, drive(step_kind), 0.0, step_command, error);
    if (!error.empty()) return lab::fail(std::string(step_name) + ": " + error);
  }
  if (coast_csv[0] != '\0') {
    input.coast = fit::parse_record_csv(coast_csv, drive(coast_kind), coast_command, 0.0, error);
    if (!error.empty()) return lab::fail(std::string(coast_name) + ": " + error);
  }
  const fit::Result r = fit::fit_plant(input, start);
  if (!r.problem.empty()) return lab::fail(r.problem);
  return lab::keep("# Fitted by plant_fit to " + std::string(curve_name) +
                   (input.step ? " and " + std::string(step_name) : std::string()) +
                   (input.coast ? " and " + std::string(coast_name) : std::string()) + ".\n" +
                   board::format_motor_params(r.params));
}

}  // extern "C"
