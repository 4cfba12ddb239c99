// An image on the emulated board: the chip (CPU and peripheral models) wired
// to the board model (motor, encoder, buttons, SSD1306), and what a run
// reads from the image's own variables through its symbol table.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/buttons.h"
#include "board/i2c_fault.h"
#include "board/load_steps.h"
#include "board/motor.h"
#include "board/motor_params.h"
#include "board/ssd1306.h"
#include "emu/elf_image.h"
#include "emu/emulator.h"
#include "trace.h"

namespace emu {

struct BoardSetup {
  std::vector<board::ButtonHold> holds;
  bool display = true;
  bool crystal = true;
  double load_nm = 0.0;                     // from the start
  std::vector<board::LoadChange> load_changes;  // later, at their times
  std::vector<board::I2cFaultWindow> i2c_faults;  // on the display's bus
  board::MotorParams plant;
  // Called at the end of every main-loop pass (when its pause starts) and
  // after every screen refresh.
  std::function<void(const twin_tool::PassRow&)> on_row;
  std::function<void(Time, const board::Glass&)> on_frame;
};

// Figures measured in a run, for --profile.
struct Profile {
  double seconds = 0;                // virtual
  std::uint32_t hclk = 0;            // at the end
  std::uint64_t encoder_edges = 0;   // edges the motor put on the pins
  std::uint64_t edge_handler_cycles = 0, edge_interrupts = 0;
  std::uint64_t sample_handler_cycles = 0, samples = 0;
  std::uint64_t tick_handler_cycles = 0, ticks = 0;
  std::uint64_t passes = 0;
  double pass_busy_mean_us = 0, pass_busy_max_us = 0;  // a pass without its pause
  double wait_share = 0;                               // thread time inside the pause
  std::uint32_t stack_used = 0, stack_reserve = 0;     // bytes
  RunStats stats;
};

class BoardSession {
 public:
  // Throws ImageError when the image lacks a symbol the session needs:
  // `trace` asks for the trace columns' variables.
  BoardSession(const ElfImage& image, const BoardSetup& setup, bool trace);
  ~BoardSession();

  Emulator::Result run_until(Time until);
  Emulator& emulator() { return *emu_; }
  const board::Motor& motor() const { return *motor_; }
  board::Glass glass() const { return display_.glass(); }
  const board::Ssd1306& display() const { return display_; }
  bool closed_loop() const { return closed_loop_; }
  std::uint64_t passes() const { return passes_; }
  Profile profile() const;

  // The image's own variables.
  std::int32_t read_i32(const std::string& symbol) const;
  float read_float(const std::string& symbol) const;

 private:
  class Pins;
  void pass_ends();
  twin_tool::PassRow row() const;
  std::uint32_t address_of(const std::string& symbol) const;

  const ElfImage& image_;
  BoardSetup setup_;
  std::unique_ptr<Emulator> emu_;
  std::unique_ptr<Pins> pins_;
  std::unique_ptr<board::Motor> motor_;
  std::unique_ptr<board::Buttons> buttons_;
  std::unique_ptr<board::LoadSteps> loads_;
  board::Ssd1306 display_;
  bool closed_loop_ = false;
  std::string reference_symbol_;
  bool loop_started_ = false;
  std::uint64_t passes_ = 0;
  // Pass timing: when the last pause ended, and the busy parts measured.
  std::optional<Time> pause_end_;
  Time busy_sum_ = 0, busy_max_ = 0;
  std::uint64_t busy_count_ = 0;
  std::uint64_t delay_cycles_ = 0, delay_entered_ = 0;
  bool in_delay_ = false;
  std::uint32_t stack_top_ = 0, stack_floor_ = 0;
};

// The byte the stack area is filled with before start-up, to find how deep
// the stack went.
inline constexpr std::uint8_t kStackPaint = 0xA5;

}  // namespace emu
