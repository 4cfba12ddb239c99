// Something on the board that acts at virtual times (the motor model's
// steps and encoder edges, button presses). Whoever runs the board calls
// fire() at next_due(); equal times fire in the order the sources were
// added.
#pragma once
#include "board/time.h"

namespace board {

class Source {
 public:
  virtual ~Source() = default;
  virtual Time next_due() const = 0;  // kNever when idle
  virtual void fire(Time t) = 0;
};

}  // namespace board
