/*
 * Plays back timed load changes: they are sorted once by time, next_due tells when the next one
 * falls due, and fire hands over those reached.
 */
#include "board/load_steps.h"

#include <algorithm>
#include <utility>

namespace board {

LoadSteps::LoadSteps(std::vector<LoadChange> changes, std::function<void(double)> set_load)
    : changes_(std::move(changes)), set_load_(std::move(set_load)) {
  // Changes at the same time keep their given order, so the last one given stands.
  std::stable_sort(changes_.begin(), changes_.end(), [](const LoadChange& a, const LoadChange& b) { return a.at < b.at; });
}

Time LoadSteps::next_due() const { return next_ < changes_.size() ? changes_[next_].at : kNever; }

void LoadSteps::fire(Time t) {
  while (next_ < changes_.size() && changes_[next_].at <= t) set_load_(changes_[next_++].nm);
}

}  // namespace board
