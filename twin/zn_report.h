// The ultimate-gain experiment's result as the JSON object that
// `ziegler_nichols --json` prints. Plain text building, no TOML or JSON
// library, so the web page's WebAssembly build writes the same bytes.
#pragma once
#include <string>

#include "zn_experiment.h"

namespace twin_tool::zn {

// Percent duty per rpm of output-shaft speed command: how the program's
// controller output reaches the drive (Motor_SetOutputSpeedRPM).
double duty_per_rpm();

// Where the experiment's speed comes from, as the report and the JSON say.
std::string speed_source(const ExperimentSetup& setup);

// One gain's verdict as a JSON object (the entries of "trials").
std::string verdict_json(const Verdict& v, int indent = 0);

// The whole result: Ku, Tu, the table, the P rule's step and every trial.
std::string experiment_json(const ExperimentSetup& setup, const Experiment& e);

// A number as JSON: the shortest decimal text that reads back to the same
// double, the same on every platform; null where JSON has no number.
std::string json_number(double v);

}  // namespace twin_tool::zn
