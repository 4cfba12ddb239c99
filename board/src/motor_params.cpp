// Plant files: the motor model's figures as TOML text, read and written.
#include "board/motor_params.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

// Errors come back as values, so the reader works where exceptions are off.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "float_text.h"

namespace board {

namespace {

// One key of a plant file: its unit ("" for a plain number), the range a
// real motor of this kind can have, and the comment the file carries.
struct Key {
  const char* name;
  const char* unit;
  double MotorParams::*field;
  double min;
  // False refuses the minimum itself, as for resistance, which the model divides by.
  bool min_inclusive;
  double max;
  // May hold line breaks; format_motor_params puts each line behind its own "# ".
  const char* comment;
};

// Parsing, range checks and writing all run from this table. Its order is the order of the keys in
// a written file and decides which of several out-of-range values is reported first.
constexpr Key kKeys[] = {
    {"supply_voltage", "V", &MotorParams::supply_voltage, 0.0, false, 100.0,
     "Supply across the H-bridge at full drive."},
    {"no_load_speed_rpm", "rpm", &MotorParams::no_load_speed_rpm, 0.0, false, 1e6,
     "Motor shaft speed at full supply with no load but the motor's own friction;\n"
     "sets the motor constant Ke = Kt."},
    {"gear_ratio", "", &MotorParams::gear_ratio, 1.0, true, 1e5,
     "Motor turns per output-shaft turn (a plain number)."},
    {"resistance", "ohm", &MotorParams::resistance, 0.0, false, 1000.0, "Armature resistance."},
    {"inductance", "H", &MotorParams::inductance, 0.0, false, 1.0, "Armature inductance."},
    {"rotor_inertia", "kg m^2", &MotorParams::rotor_inertia, 0.0, false, 1.0, "Rotor inertia at the motor shaft."},
    {"output_inertia", "kg m^2", &MotorParams::output_inertia, 0.0, true, 100.0,
     "Inertia on the output shaft (the flywheel); reflected through the gearbox\n"
     "it dominates and sets how the closed loops behave."},
    {"viscous_friction", "N m s/rad", &MotorParams::viscous_friction, 0.0, true, 1.0,
     "Viscous friction at the motor shaft."},
    {"coulomb_friction", "N m", &MotorParams::coulomb_friction, 0.0, true, 10.0,
     "Dry friction at the motor shaft, also the breakaway torque."},
};

// Shortest text that reads back to the same double.
std::string number_text(double v) { return detail::shortest_text(v); }

std::string range_text(const Key& k) {
  return std::string(k.min_inclusive ? "at least " : "more than ") + number_text(k.min) + " and at most " +
         number_text(k.max) + (k.unit[0] ? std::string(" ") + k.unit : std::string());
}

MotorParamsResult refuse(std::string key, std::string error) {
  MotorParamsResult r;
  r.key = std::move(key);
  r.error = std::move(error);
  return r;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// The number and the unit of a value such as "5 ohm", or what is wrong.
std::string read_value(const Key& k, const toml::node& node, double& out) {
  // The unit is part of the value and is compared, never converted. "1.5 ohm" gives 1.5 for
  // resistance, while "1.5 kohm" is refused.
  const std::string expected =
      k.unit[0] ? std::string("a number and its unit, as \"1.5 ") + k.unit + "\"" : std::string("a plain number");
  if (!k.unit[0]) {
    // The type test admits only TOML numbers, so a quoted "30" is refused here although keys with
    // a unit need the quotes.
    if (auto v = node.value<double>(); v && (node.is_floating_point() || node.is_integer())) {
      out = *v;
      return {};
    }
    return "should be " + expected;
  }
  if (node.is_floating_point() || node.is_integer()) return "has no unit; it should be " + expected;
  const auto* text = node.as_string();
  if (!text) return "should be " + expected;
  const std::string& s = text->get();
  const std::string body = trim(s);
  const auto* begin = body.data();
  const auto* end = body.data() + body.size();
  double v = 0;
  const auto r = detail::read_number(begin, end, v);
  if (!r.ok) return "'" + s + "' does not start with a number; it should be " + expected;
  // What follows the number is the unit: for "5 ohm" the rest is " ohm", trimmed to "ohm".
  const std::string unit = trim(std::string_view(r.ptr, static_cast<std::size_t>(end - r.ptr)));
  if (unit.empty()) return "'" + s + "' has no unit; it should be " + expected;
  // Reading *r.ptr relies on the check for an empty unit above: a unit that is not empty means
  // r.ptr is still short of end.
  if (r.ptr == begin || (*r.ptr != ' ' && *r.ptr != '\t')) {
    return "'" + s + "': put a blank between the number and the unit " + k.unit;
  }
  if (unit != k.unit) return "'" + s + "' is in " + unit + ", but the unit of this key is " + k.unit;
  // Written only once number and unit are both accepted; the range is left to check_motor_params.
  out = v;
  return {};
}

}  // namespace

// At no-load speed w the current only covers friction, so V = K w + R (B w + Tc) / K, a quadratic
// in K. The larger root is taken; it becomes V / w when friction is zero. With V = 12, w = 100, R
// = 1 and a friction torque of 0.2, disc is 144 - 80 = 64 and K = (12 + 8) / 200 = 0.1: 2 A, 2 V
// across R and 10 V of back-EMF.
double MotorParams::motor_constant() const {
  const double w = no_load_speed();
  const double disc = supply_voltage * supply_voltage - 4.0 * w * resistance * (viscous_friction * w + coulomb_friction);
  // Negated so that a NaN disc ends here too. The NAN result is what check_motor_params reports as
  // too much friction.
  if (!(disc >= 0.0)) return NAN;
  return (supply_voltage + std::sqrt(disc)) / (2.0 * w);
}

double MotorParams::mechanical_time_constant() const {
  const double k = motor_constant();
  return inertia() * resistance / (k * k);
}

// Returns "" when the figures are usable, else one message of the form "key: reason", which
// parse_motor_params takes apart again. The ranges come first because the derived figures divide
// by speed and resistance terms that must already be sound.
std::string check_motor_params(const MotorParams& p) {
  for (const Key& k : kKeys) {
    const double v = p.*k.field;
    const bool above = k.min_inclusive ? v >= k.min : v > k.min;
    // Written as a negation because comparisons with NaN are false: a NaN is refused along with
    // values out of range.
    if (!(above && v <= k.max)) {
      return std::string(k.name) + ": " + number_text(v) + " is not possible; it should be " + range_text(k);
    }
  }
  if (!std::isfinite(p.motor_constant())) {
    return "coulomb_friction: with this friction (and viscous_friction) the motor could not reach "
           "no_load_speed_rpm at supply_voltage even without a load";
  }
  // The speed is stepped explicitly against the current: the step must stay
  // well short of the mechanical time constant.
  const double tau = p.mechanical_time_constant();
  // Four model steps, in seconds; a step of 0.5 ms would make the limit 2 ms.
  const double min_tau = 4.0 * static_cast<double>(motor_params::kStep) / static_cast<double>(kS);
  if (!(tau >= min_tau)) {
    return "output_inertia: the mechanical time constant J R / Ke^2 comes to " + number_text(tau * 1e3) +
           " ms, shorter than the model's " + number_text(min_tau * 1e3) + " ms limit (inertia too small)";
  }
  return {};
}

MotorParamsResult parse_motor_params(std::string_view toml_text) {
  // The TOML library's whitespace test runs into undefined behaviour on some
  // non-ASCII characters; a plant file has no use for them.
  for (std::size_t i = 0; i < toml_text.size(); ++i) {
    // Without the cast, a plain char that is signed would be negative here and never reach 0x80.
    if (static_cast<unsigned char>(toml_text[i]) >= 0x80) {
      return refuse("", "not a plant file: a character that is not plain ASCII at byte " + std::to_string(i + 1));
    }
  }
  toml::parse_result parsed = toml::parse(toml_text);
  if (!parsed) {
    const auto& e = parsed.error();
    return refuse("", "not a TOML file: " + std::string(e.description()) + " (line " +
                          std::to_string(e.source().begin.line) + ")");
  }
  const toml::table& table = parsed.table();
  // Starts from the defaults, which keys absent from the text keep.
  MotorParams p;
  for (auto&& [name, node] : table) {
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (name.str() == k.name) key = &k;
    }
    // A misspelt key is an error; otherwise its default would stay in force unnoticed.
    if (!key) return refuse(std::string(name.str()), "unknown key");
    double v = 0;
    if (std::string problem = read_value(*key, node, v); !problem.empty()) {
      return refuse(key->name, std::move(problem));
    }
    p.*key->field = v;
  }
  // Checked after all keys are in, since the motor constant and the time constant depend on
  // several of them together.
  if (std::string problem = check_motor_params(p); !problem.empty()) {
    const auto colon = problem.find(':');
    // Skips the colon and the blank after it. Key names hold no colon, so the first one found ends
    // the key.
    return refuse(problem.substr(0, colon), problem.substr(colon + 2));
  }
  MotorParamsResult r;
  r.params = p;
  return r;
}

// Everything but the key lines is a TOML comment, so parse_motor_params can read the text back.
// The values are not checked here; impossible friction shows up as a NaN in the derived line.
std::string format_motor_params(const MotorParams& p) {
  std::string out =
      "# Motor model of the DC-motor training board: H-bridge, brushed DC motor,\n"
      "# gearbox, flywheel. Values are a number and the key's unit; a key left out\n"
      "# keeps its default.\n";
  char line[160];
  std::snprintf(line, sizeof line, "# Derived: Ke = Kt = %.6g V s/rad, mechanical time constant %.4g ms.\n",
                p.motor_constant(), p.mechanical_time_constant() * 1e3);
  out += line;
  for (const Key& k : kKeys) {
    out += "\n";
    std::string_view comment = k.comment;
    while (!comment.empty()) {
      const auto nl = comment.find('\n');
      // On the last line nl is npos, and substr then takes all that is left.
      out += "# " + std::string(comment.substr(0, nl)) + "\n";
      comment = nl == std::string_view::npos ? std::string_view() : comment.substr(nl + 1);
    }
    out += "# Range: " + range_text(k) + ".\n";
    const std::string v = number_text(p.*k.field);
    // A value with a unit is written as a quoted string and a plain number bare, as read_value
    // expects: resistance = "1.5 ohm", but gear_ratio = 30.
    out += std::string(k.name) + " = " + (k.unit[0] ? "\"" + v + " " + k.unit + "\"" : v) + "\n";
  }
  return out;
}

}  // namespace board
