// plant_fit in the page: the twin's motor fitted to a board's static curve
// and, if given, a step response, with the same C++ on the same firmware;
// the result is the plant file the tool writes.
#include <emscripten.h>

#include <optional>
#include <string>

#include "board/motor_params.h"
#include "lab_plant.h"
#include "plant_fit.h"
#include "twin/plant.h"

namespace lab = web::lab;
namespace fit = twin_tool::fit;

extern "C" {

// curve_csv and step_csv as the tool's --curve and --step files (step_csv
// empty: none), step_kind 0 for --step-duty, 1 for --step-reference, with
// its value; the names stand for the files' paths in the plant file's
// first line; start_plant as --plant (empty: default). The plant file, or
// null with lab_error().
EMSCRIPTEN_KEEPALIVE const char* lab_fit_plant(const char* curve_csv, const char* step_csv, int step_kind,
                                               double step_command, const char* curve_name, const char* step_name,
                                               const char* start_plant) {
  if (const std::string problem = lab::use_plant(start_plant); !problem.empty()) {
    return lab::fail("plant file: " + problem);
  }
  std::string error;
  const fit::Curve curve = fit::parse_curve_csv(curve_csv, error);
  if (!error.empty()) return lab::fail(std::string(curve_name) + ": " + error);
  std::optional<fit::StepRecord> record;
  if (step_csv != nullptr && step_csv[0] != '\0') {
    const fit::Drive drive = step_kind == 0 ? fit::Drive::Duty : fit::Drive::Reference;
    record = fit::parse_step_csv(step_csv, drive, step_command, error);
    if (!error.empty()) return lab::fail(std::string(step_name) + ": " + error);
  }
  const fit::Result r = fit::fit_plant(curve, record ? &*record : nullptr, twin::plant::params());
  return lab::keep("# Fitted by plant_fit to " + std::string(curve_name) +
                   (record ? " and " + std::string(step_name) : std::string()) + ".\n" +
                   board::format_motor_params(r.params));
}

}  // extern "C"
