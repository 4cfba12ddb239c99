// Measurement files for fitting the plant, static curve or speed record,
// of any text: refused with a message, or read as finite figures the fit
// can work with.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plant_fit.h"

namespace fit = twin_tool::fit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  if (data[0] & 1) {
    const fit::Curve c = fit::parse_curve_csv(text, error);
    if (!error.empty()) return 0;
    if (c.points.size() < 4) std::abort();
    for (const fit::CurvePoint& p : c.points) {
      if (!std::isfinite(p.command) || !std::isfinite(p.output_rpm)) std::abort();
    }
  } else {
    const fit::Record s = fit::parse_record_csv(text, fit::Drive::Duty, 0.0, 50.0, error);
    if (!error.empty()) return 0;
    if (s.time_s.size() < 3 || s.time_s.size() != s.output_rpm.size()) std::abort();
    for (std::size_t i = 0; i < s.time_s.size(); ++i) {
      if (!std::isfinite(s.time_s[i]) || !(s.time_s[i] - s.time_s[0] <= 60) || !std::isfinite(s.output_rpm[i])) {
        std::abort();
      }
      if (i > 0 && !(s.time_s[i] > s.time_s[i - 1])) std::abort();
    }
  }
  return 0;
}
