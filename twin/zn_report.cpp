/*
 * Turns the experiment's result into JSON text by joining strings from the inside out. Numbers and
 * texts become JSON values first, objects and arrays are then laid out from those finished pieces,
 * and the outermost object takes them in as raw members. Nothing re-indents a finished piece, so
 * each nested one must be built with the indent of the place it will stand in.
 */
#include "zn_report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "motor.h"

namespace twin_tool::zn {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating null need seven bytes.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Members of one object, in the order they are put in, already as JSON.
class Object {
 public:
  Object& number(const char* key, double v) { return raw(key, json_number(v)); }
  Object& integer(const char* key, long long v) { return raw(key, std::to_string(v)); }
  Object& boolean(const char* key, bool v) { return raw(key, v ? "true" : "false"); }
  Object& text(const char* key, const std::string& v) { return raw(key, quoted(v)); }
  // The other setters end here. The value goes in as it is, so it must already be valid JSON, and
  // a key given twice is written twice.
  Object& raw(const char* key, std::string json) {
    members_.emplace_back(key, std::move(json));
    return *this;
  }
  // indent is the column of the closing brace, with members two further in: str(4) puts them at
  // column 6. The opening brace gets no padding because it follows whatever the caller has already
  // written.
  std::string str(int indent) const {
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      out += (i ? ",\n" : "\n") + pad + quoted(members_[i].first) + ": " + members_[i].second;
    }
    return out + "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// Items stand two columns in from indent, so array(rules, 2) needs its objects built with str(4).
std::string array(const std::vector<std::string>& items, int indent) {
  if (items.empty()) return "[]";
  const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "\n") + pad + items[i];
  return out + "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "]";
}

}  // namespace

// The factor 100.0 comes first so that the whole expression is worked out in floating point, even
// if the motor's figures are integers.
double duty_per_rpm() { return 100.0 * MOTOR_GEAR_RATIO / static_cast<double>(MOTOR_RPM_AT_SUPPLY_VOLTAGE); }

std::string speed_source(const ExperimentSetup& setup) {
  return std::string("outputSpeed_rpm as the firmware measures it, at each of its speed samples (50 Hz)") +
         (setup.conditions.no_display ? "; no display on I2C1" : "");
}

std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  // printf and strtod round correctly on every library we build with, so
  // this gives the same text natively and in WebAssembly.
  char buf[40];
  // Adds a digit at a time until the text reads back equal: 20.5 fails as 2e+01 and as 20, then
  // stops at 20.5. Few digits can mean an exponent, so 50 is written 5e+01, which JSON allows. 17
  // digits are enough for every finite double, so the last try succeeds at the latest.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

std::string verdict_json(const Verdict& v, int indent) {
  return Object()
      .number("gain", v.gain)
      .boolean("sustains", v.sustains())
      .integer("levels", v.levels)
      .integer("sustained_levels", v.sustained)
      .number("early_rms_rpm", v.early_rms)
      .number("late_rms_rpm", v.late_rms)
      .number("mean_rpm", v.mean_rpm)
      .number("period_s", v.period_s)
      .str(indent);
}

std::string experiment_json(const ExperimentSetup& setup, const Experiment& e) {
  const double k = duty_per_rpm();
  std::vector<std::string> rules;
  for (const Rule& r : e.rules) {
    rules.push_back(Object()
                        .text("rule", r.name)
                        .number("kp", r.kp)
                        .number("kp_duty_per_rpm", r.kp * k)
                        .number("ti_s", r.ti_s)
                        .number("td_s", r.td_s)
                        .number("ki_per_s", r.ki())
                        .number("kd_s", r.kd())
                        .str(4));
  }
  std::vector<std::string> trials;
  for (const Verdict& v : e.search.trials) trials.push_back(verdict_json(v, 4));
  // Takes the object by value, so a caller can put members ahead of the shared ones: the measured
  // step starts with kp and level_rpm, the model's with nothing.
  const auto step = [](Object o, const StepResponse& s) {
    return o.number("initial_rpm", s.initial_rpm)
        .number("final_rpm", s.final_rpm)
        .number("overshoot_pct", s.overshoot_pct)
        .number("rise_s", s.rise_s)
        .number("settling_s", s.settling_s)
        .number("steady_error_rpm", s.steady_error_rpm)
        .str(2);
  };
  const auto pair = [](double a, double b) { return "[" + json_number(a) + ", " + json_number(b) + "]"; };
  // front() on an empty vector is undefined, so a result without rules reports a gain of 0.
  const double p_kp = e.rules.empty() ? 0.0 : e.rules.front().kp;
  return Object()
      .number("ku", e.ku)
      .number("ku_not_sustained", e.search.lo)
      .number("tu_s", e.tu_s)
      .number("tolerance", setup.tolerance)
      .text("criterion", describe(setup.criterion))
      .number("duty_per_rpm", k)
      .raw("table", array(rules, 2))
      .raw("p_rule_step", step(Object().number("kp", p_kp).number("level_rpm", kLevel_rpm), e.step))
      .raw("p_rule_step_model", step(Object(), e.step_model))
      .text("output", speed_source(setup))
      .boolean("no_display", setup.conditions.no_display)
      .raw("bracket_asked", pair(e.search.first_lo, e.search.first_hi))
      .raw("bracket_found", pair(e.search.found_lo, e.search.found_hi))
      .raw("gain_limits", pair(setup.limits.min_gain, setup.limits.max_gain))
      .raw("trials", array(trials, 2))
      .str(0);
}

}  // namespace twin_tool::zn
