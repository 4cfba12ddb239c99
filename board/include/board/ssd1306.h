// Model of an SSD1306 128x64 OLED module on I2C: control-byte framing, the
// controller's command set with its parameter bytes, the 128x8-page display
// RAM with the three addressing modes, and the picture on the glass.
//
// The module is mounted so that with segment re-map (A1) and COM scan
// re-map (C8) RAM column 0, page 0, bit 0 is the top-left pixel; other
// settings show the mirrored or shifted pictures the real module would.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "board/i2c_device.h"
#include "board/time.h"

namespace board {

// The 128x64 picture a person sees: 0 is a dark pixel, any other value a
// lit one at that brightness (it follows the contrast setting).
struct Glass {
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 64;
  std::array<std::uint8_t, kWidth * kHeight> level{};

  std::uint8_t at(int x, int y) const { return level[static_cast<std::size_t>(y * kWidth + x)]; }
  bool lit(int x, int y) const { return at(x, y) != 0; }
  bool operator==(const Glass&) const = default;
};

class Ssd1306 : public I2cDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x3C;
  static constexpr int kColumns = 128;
  static constexpr int kPages = 8;

  enum class Addressing : std::uint8_t { Horizontal = 0, Vertical = 1, Page = 2 };

  // Controller settings, power-on values as the datasheet gives them.
  struct Registers {
    bool display_on = false;      // AE/AF
    bool charge_pump = false;     // 8D, bit 2
    std::uint8_t contrast = 0x7F;
    bool inverse = false;         // A6/A7
    bool entire_on = false;       // A4/A5
    bool segment_remap = false;   // A0/A1: A1 puts column 127 on SEG0
    bool com_remap = false;       // C0/C8: C8 scans COM[N-1] to COM0
    std::uint8_t start_line = 0;  // 40-7F
    std::uint8_t offset = 0;      // D3
    std::uint8_t multiplex = 64;  // A8: the ratio N (16..64)
    bool com_alternative = true;  // DA bit 4
    bool com_lr_remap = false;    // DA bit 5
    std::uint8_t clock = 0x80;    // D5
    std::uint8_t precharge = 0x22;  // D9
    std::uint8_t vcomh = 0x20;    // DB
    Addressing addressing = Addressing::Page;
    std::uint8_t column_start = 0, column_end = 127;  // 21
    std::uint8_t page_start = 0, page_end = 7;        // 22
    std::uint8_t column = 0, page = 0;                // the RAM pointer
    bool scrolling = false;  // 2F/2E; the scroll itself is not drawn
    bool operator==(const Registers&) const = default;
  };

  // clock gives the virtual time the observer is told at each STOP.
  explicit Ssd1306(Time (*clock)() = nullptr) : clock_(clock) {}
  void power_on_reset();

  // I2cDevice
  void start() override;
  bool write(std::uint8_t byte) override;
  void stop() override;

  const Registers& registers() const { return reg_; }
  std::uint8_t ram(int page, int column) const { return ram_[static_cast<std::size_t>(page * kColumns + column)]; }
  bool ram_bit(int column, int row) const { return (ram(row / 8, column) >> (row % 8)) & 1; }
  Glass glass() const;

  // Counts changes that can alter the glass; the observer is called after
  // each transaction that made one (at the STOP, with the time).
  std::uint64_t generation() const { return generation_; }
  void set_observer(std::function<void(Time)> observer) { observer_ = std::move(observer); }

  // Since power-on.
  std::uint64_t commands() const { return commands_; }          // command bytes taken
  std::uint64_t unknown_commands() const { return unknown_; }  // of those, not in the command set
  std::uint64_t data_bytes() const { return data_bytes_; }

 private:
  void command(std::uint8_t byte);
  void execute(std::uint8_t opcode, const std::uint8_t* params);
  void data(std::uint8_t byte);
  void advance_pointer();
  void touched() { changed_ = true; }

  Registers reg_;
  std::array<std::uint8_t, kColumns * kPages> ram_{};
  std::uint8_t page_mode_column_ = 0;  // where page mode wraps to

  // Framing within a transaction.
  bool expect_control_ = true;
  bool continuation_ = false;  // Co = 1: one byte, then another control byte
  bool data_mode_ = false;     // D/C#
  // A command waiting for parameter bytes; survives a STOP.
  std::uint8_t pending_ = 0;
  int params_wanted_ = 0;
  int params_have_ = 0;
  std::array<std::uint8_t, 6> params_{};

  bool changed_ = false;
  std::uint64_t generation_ = 0;
  std::function<void(Time)> observer_;
  Time (*clock_)();
  std::uint64_t commands_ = 0, unknown_ = 0, data_bytes_ = 0;
};

}  // namespace board
