// Animated GIF of the glass at true timing: frames carry their virtual
// time stamps, and each frame stays up until the next one's time.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "board/screenshot.h"
#include "board/ssd1306.h"
#include "board/time.h"

namespace board {

class Animation {
 public:
  // GIF delays count in 1/100 s and viewers stretch very short ones, so
  // frames are placed on a 20 ms grid; of frames falling into one slot the
  // last one is shown.
  static constexpr Time kGrid = 20 * kMs;

  explicit Animation(GlassStyle style = {}) : style_(style) {}

  // Frames must come in time order; a picture equal to the previous one is
  // not stored again (the previous one just stays up longer).
  void add_frame(const Glass& glass, Time at);
  std::size_t frames() const { return frames_.size(); }

  // Writes the animation, looping; the last frame stays up until `end`
  // (at least one grid step). False when there are no frames or the file
  // cannot be written.
  bool write_gif(const std::string& path, Time end) const;

 private:
  struct Frame {
    Glass glass;
    Time at;
  };
  GlassStyle style_;
  std::vector<Frame> frames_;
};

}  // namespace board
