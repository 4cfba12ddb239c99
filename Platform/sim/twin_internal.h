// Hooks between the twin core's own files; not for models or tests.
#pragma once
#include <cstdint>

namespace twin::detail {
void nvic_reset();
// Drops every handler frame a run left by longjmp: back to thread mode.
void nvic_leave_handlers();
void hal_core_reset();
// Bumped by every change that can alter what a pin puts out (pin set-up,
// output latches, outside drive, timer channels), so a model that reads
// outputs often can skip the reading while nothing changed.
extern std::uint64_t g_output_revision;
}  // namespace twin::detail
