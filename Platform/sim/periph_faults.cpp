// Injected failures of the set-up calls, shared by the peripheral models.
#include <array>

#include "periph_internal.h"

namespace twin {
namespace {
struct Faults {
  std::array<bool, static_cast<std::size_t>(Call::Count)> armed{};
  std::array<HAL_StatusTypeDef, static_cast<std::size_t>(Call::Count)> status{};
  std::array<unsigned, static_cast<std::size_t>(Call::Count)> calls{};
};
Faults faults;
[[maybe_unused]] const bool registered = (on_reset([] { faults = Faults{}; }), true);
}  // namespace

// The failure stays armed for later calls too, until clear_failures or a reset; arming the same
// call again replaces its status.
void fail_call(Call call, HAL_StatusTypeDef status) {
  faults.armed[static_cast<std::size_t>(call)] = true;
  faults.status[static_cast<std::size_t>(call)] = status;
}

// Disarms without touching the counters, so call_count goes on from where it stood.
void clear_failures() {
  faults.armed = {};
}

unsigned call_count(Call call) { return faults.calls[static_cast<std::size_t>(call)]; }

namespace detail {
bool injected_failure(Call call, HAL_StatusTypeDef& status) {
  const auto i = static_cast<std::size_t>(call);
  // Counted before the armed check, so a call that is made to fail still shows in call_count.
  ++faults.calls[i];
  if (!faults.armed[i]) return false;
  status = faults.status[i];
  return true;
}
}  // namespace detail
}  // namespace twin
