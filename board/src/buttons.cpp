/*
 * Splits button holds into press and release edges sorted by time, then plays them back as time
 * advances, keeping a count of active holds per button.
 */
#include "board/buttons.h"

#include <algorithm>

namespace board {

Buttons::Buttons(const std::vector<ButtonHold>& holds, std::function<void(int, bool)> set_pin)
    : set_pin_(std::move(set_pin)) {
  for (const ButtonHold& h : holds) {
    if (h.button < 1 || h.button > 5) continue;
    edges_.push_back({h.from, h.button, +1});
    if (h.until != kNever) edges_.push_back({h.until, h.button, -1});
  }
  std::stable_sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
}

Time Buttons::next_due() const { return next_ < edges_.size() ? edges_[next_].at : kNever; }

void Buttons::fire(Time t) {
  while (next_ < edges_.size() && edges_[next_].at <= t) {
    const Edge& e = edges_[next_++];
    int& held = held_[e.button - 1];
    const bool was = held > 0;
    held += e.change;
    // Holds of 10 to 30 and 20 to 40 count 1, 2, 1, 0, so the pin is set at 10 and 40 only.
    if ((held > 0) != was) set_pin_(e.button, held > 0);
  }
}

}  // namespace board
