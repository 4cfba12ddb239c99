// Hooks between the twin core's own files; not for models or tests.
#pragma once
#include <cstdint>

#include "twin/core.h"

namespace twin::detail {
void nvic_reset();
// Drops every handler frame a run left by longjmp: back to thread mode.
void nvic_leave_handlers();
void hal_core_reset();
// advance_until for firmware frames, which a run may leave by longjmp: no
// std::function (its destructor would be skipped), just a plain predicate.
bool advance_until_plain(bool (*pred)(const void* arg), const void* arg, Time limit);
// Bumped by every change that can alter what a pin puts out (pin set-up,
// output latches, outside drive, timer channels), so a model that reads
// outputs often can skip the reading while nothing changed.
extern std::uint64_t g_output_revision;
// Called before the bus clocks change: the timers take up a new rate at
// their next update.
void tim_clocks_changing();
}  // namespace twin::detail
