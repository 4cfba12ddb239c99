// Shared by the peripheral models of the twin; not part of its public API.
#pragma once
#include "twin/peripherals.h"

namespace twin::detail {
// Counts the call; true (with the status to return) when a test made it fail.
bool injected_failure(Call call, HAL_StatusTypeDef& status);
}  // namespace twin::detail
