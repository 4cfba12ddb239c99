// Plant files of any text: refused with a key and a message, or accepted as
// figures the motor model can run, which write back to a file that reads to
// the same figures.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "board/motor_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const board::MotorParamsResult r = board::parse_motor_params(text);
  if (!r.params) {
    if (r.error.empty()) std::abort();
    return 0;
  }
  const board::MotorParams& p = *r.params;
  if (!board::check_motor_params(p).empty()) std::abort();
  if (!std::isfinite(p.motor_constant()) || !std::isfinite(p.mechanical_time_constant())) std::abort();
  const board::MotorParamsResult again = board::parse_motor_params(board::format_motor_params(p));
  if (!again.params || !(*again.params == p)) std::abort();
  return 0;
}
