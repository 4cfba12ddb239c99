// The twin tool's command line: any argument list either parses or ends in
// a message and a status, never in an exception or a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input.h"
#include "options.h"

// Cuts the input into at most 23 arguments after a fixed program name, parses them, and checks
// that accepted options lie within their limits and that a refusal carries status 0 or 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::vector<std::string> args{"motor_pcontrol"};
  while (!in.empty() && args.size() < 24) args.push_back(in.text(64));
  // Filled only once args is complete, since growing that vector could leave these pointers
  // dangling.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const twin_tool::ParseResult r =
      twin_tool::parse_options("motor_pcontrol", static_cast<int>(argv.size()), argv.data());
  if (r.options) {
    const twin_tool::Options& o = *r.options;
    // Range checks are written as negated conditions so that a NaN, which fails every comparison,
    // aborts too.
    if (!(o.time_s >= 0.0 && o.time_s <= twin_tool::kMaxTime_s)) std::abort();
    if (!(o.load_nm >= -twin_tool::kMaxLoad_Nm && o.load_nm <= twin_tool::kMaxLoad_Nm)) std::abort();
    double last = 0.0;
    for (const twin_tool::LoadStep& s : o.load_steps) {
      // Steps must strictly increase from above zero: times 1 and 1 abort at the second.
      if (!(s.at_s > last && s.at_s < o.time_s) || !(s.nm >= 0.0 && s.nm <= twin_tool::kMaxLoad_Nm)) std::abort();
      last = s.at_s;
    }
    for (const twin_tool::Press& p : o.presses) {
      if (p.button < 1 || p.button > 5 || !(p.start_s >= 0.0)) std::abort();
      if (p.end_s && !(*p.end_s >= p.start_s)) std::abort();
    }
    for (const twin_tool::I2cFaultOption& f : o.i2c_faults) {
      if (!(f.from_s >= 0.0 && f.until_s > f.from_s && f.from_s < o.time_s)) std::abort();
    }
  } else if (r.exit_status != 0 && r.exit_status != 2) {
    std::abort();
  }
  return 0;
}
