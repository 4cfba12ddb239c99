// The lab tools of motor_gaintuning in the page: the Ziegler–Nichols
// experiment (as ziegler_nichols --json) and the plant's static curve (as
// gain_sweep static --csv), the same C++ on the same firmware. Runs to the
// end in the lab worker, telling the page each step as it comes.
#include <emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lab_plant.h"
#include "static_curve.h"
#include "zn_experiment.h"
#include "zn_report.h"

namespace lab = web::lab;

extern "C" {

// The experiment with the tool's --from, --to, --seconds, --no-display and
// --load (checked by the page as the tool checks them; loads as "NM@S"
// pairs, space-separated, rising times) on the plant file given (empty:
// default).
// The JSON object, or null with lab_error().
EMSCRIPTEN_KEEPALIVE const char* lab_ziegler_nichols(double from, double to, double seconds, int no_display,
                                                     const char* loads, const char* plant) {
  if (const std::string problem = lab::use_plant(plant); !problem.empty()) return lab::fail("plant file: " + problem);
  twin_tool::zn::ExperimentSetup setup;
  setup.lo = from;
  setup.hi = to;
  setup.trial_s = seconds;
  setup.conditions.no_display = no_display != 0;
  for (const char* p = loads; *p != '\0';) {
    char* end = nullptr;
    twin_tool::LoadStep step;
    step.nm = std::strtod(p, &end);
    step.at_s = *end == '@' ? std::strtod(end + 1, &end) : 0.0;
    if (end == p) break;
    if (step.at_s == 0.0) {
      setup.conditions.load_nm = step.nm;
    } else {
      setup.conditions.load_steps.push_back(step);
    }
    p = end;
    while (*p == ' ') ++p;
  }
  // As the tool: a first bracket outside the usual limits moves them.
  setup.limits.min_gain = std::min(setup.limits.min_gain, setup.lo);
  setup.limits.max_gain = std::max(setup.limits.max_gain, setup.hi);
  setup.on_trial = [](const twin_tool::zn::Verdict& v) { lab::progress("trial", twin_tool::zn::verdict_json(v)); };
  const twin_tool::zn::Experiment e = twin_tool::zn::run_experiment(setup);
  if (!e.problem.empty()) return lab::fail(e.problem);
  return lab::keep(twin_tool::zn::experiment_json(setup, e));
}

// The static curve as CSV, each point to the page as it is measured.
EMSCRIPTEN_KEEPALIVE const char* lab_static_curve(const char* plant) {
  if (const std::string problem = lab::use_plant(plant); !problem.empty()) return lab::fail("plant file: " + problem);
  std::string csv = twin_tool::kStaticCurveCsvHeader;
  twin_tool::static_curve_points([&csv](double d, double y, const std::string& line) {
    csv += line;
    lab::progress("point", "[" + twin_tool::zn::json_number(d) + "," + twin_tool::zn::json_number(y) + "]");
  });
  return lab::keep(csv);
}

}  // extern "C"
