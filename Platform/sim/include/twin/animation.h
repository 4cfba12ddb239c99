// Animated GIF of the glass, from the board model.
#pragma once
#include "board/animation.h"

namespace twin {
using board::Animation;
}  // namespace twin
