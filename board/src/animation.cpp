// Animated GIF of the glass via giflib.
#include "board/animation.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace board {

void Animation::add_frame(const Glass& glass, Time at) {
  // Only the last stored frame is compared, so a picture that comes back after a different one is
  // stored again. The dropped frame's time is discarded.
  if (!frames_.empty() && frames_.back().glass == glass) return;
  frames_.push_back({glass, at});
}

bool Animation::write_gif(const std::string& path, Time end) const {
  if (frames_.empty()) return false;

  // Slot each frame on the grid (relative to the first); later frames in
  // the same slot replace earlier ones.
  const Time origin = frames_.front().at;
  // Rounds to the nearest grid step: 29 ms after the origin gives (29 + 10) / 20 = slot 1, 30 ms
  // gives slot 2. Time is unsigned, so the min keeps a time before the origin from wrapping and
  // puts it in slot 0.
  auto slot = [origin](Time t) { return (t - std::min(t, origin) + kGrid / 2) / kGrid; };
  struct Shown {
    const Glass* glass;
    Time slot;
  };
  std::vector<Shown> shown;
  for (const Frame& f : frames_) {
    const Time s = slot(f.at);
    // Looking at the last entry is enough because frames come in time order.
    if (!shown.empty() && shown.back().slot == s) {
      shown.back().glass = &f.glass;
    } else {
      shown.push_back({&f.glass, s});
    }
  }
  // An end at or before the last frame's slot still leaves that frame one slot, so its delay is
  // never zero.
  const Time end_slot = std::max(slot(end), shown.back().slot + 1);

  // Opened here rather than by giflib, which would make the file private.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  int error = 0;
  GifFileType* gif = EGifOpenFileHandle(fd, &error);
  // The descriptor is still ours to close here; once the open succeeds, EGifCloseFile closes it.
  if (gif == nullptr) {
    ::close(fd);
    return false;
  }
  // Delays and the looping extension need GIF89a.
  EGifSetGifVersion(gif, true);

  const auto palette = glass_palette(style_);
  GifColorType colours[kGlassPaletteSize];
  for (int i = 0; i < kGlassPaletteSize; ++i) {
    colours[i] = {palette[static_cast<std::size_t>(i)].r, palette[static_cast<std::size_t>(i)].g,
                  palette[static_cast<std::size_t>(i)].b};
  }
  ColorMapObject* map = GifMakeMapObject(kGlassPaletteSize, colours);
  const GlassImage first = render(*shown.front().glass, style_);
  bool ok = map != nullptr && EGifPutScreenDesc(gif, first.width, first.height, 8, 0, map) == GIF_OK;

  // Loop for ever.
  static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block id 1, then a 16-bit loop count, low byte first, where zero means no limit.
  static const GifByteType kLoop[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, sizeof kNetscape, kNetscape) == GIF_OK &&
       EGifPutExtensionBlock(gif, sizeof kLoop, kLoop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;

  constexpr Time kCentisecondsPerSlot = kGrid / (10 * kMs);
  for (std::size_t i = 0; ok && i < shown.size(); ++i) {
    const Time next = i + 1 < shown.size() ? shown[i + 1].slot : end_slot;
    // A slot is 20 ms, or 2 hundredths, so a frame in slot 0 followed by one in slot 3 stays up
    // for 6.
    Time remaining = (next - shown[i].slot) * kCentisecondsPerSlot;
    GlassImage image = render(*shown[i].glass, style_);
    // A delay field holds at most 655.35 s; longer stills repeat the frame.
    while (ok && remaining > 0) {
      // A remainder of 70000 is written as the same picture twice, with delays of 65000 and 5000.
      const Time delay = std::min<Time>(remaining, 65000);
      remaining -= delay;
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.UserInputFlag = false;
      gcb.DelayTime = static_cast<int>(delay);
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      const std::size_t length = EGifGCBToExtension(&gcb, extension);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
           EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
      for (int y = 0; ok && y < image.height; ++y) {
        ok = EGifPutLine(gif, image.index.data() + static_cast<std::ptrdiff_t>(y) * image.width, image.width) ==
             GIF_OK;
      }
    }
  }

  // The screen descriptor took its own copy of the map, so this one is freed whether or not
  // writing worked.
  if (map != nullptr) GifFreeMapObject(map);
  // The close comes first in the condition so that it also runs after an earlier failure.
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  return ok;
}

}  // namespace board
