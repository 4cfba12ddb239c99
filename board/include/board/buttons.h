// The five push buttons, held over spans of virtual time. Overlapping
// spans of one button keep it held until the last one ends; each change
// of a button's state reaches the pins once, at its time.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "board/source.h"
#include "board/time.h"

namespace board {

struct ButtonHold {
  int button = 0;  // 1..5
  Time from = 0;
  Time until = kNever;  // kNever: held to the end
};

class Buttons final : public Source {
 public:
  // set_pin(button, pressed) puts a button's state on its pin (see wiring.h).
  Buttons(const std::vector<ButtonHold>& holds, std::function<void(int button, bool pressed)> set_pin);

  Time next_due() const override;
  void fire(Time t) override;

 private:
  struct Edge {
    Time at;
    int button;
    int change;
  };
  std::vector<Edge> edges_;
  std::size_t next_ = 0;
  int held_[5] = {};
  std::function<void(int, bool)> set_pin_;
};

}  // namespace board
