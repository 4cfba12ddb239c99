// Hooks between the twin core's own files; not for models or tests.
#pragma once

namespace twin::detail {
void nvic_reset();
// Drops every handler frame a run left by longjmp: back to thread mode.
void nvic_leave_handlers();
void hal_core_reset();
}  // namespace twin::detail
