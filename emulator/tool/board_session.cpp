/*
 * Runs a firmware image on an emulated chip wired to models of the motor, buttons, load and
 * display. The constructor builds the chip, attaches the board parts and hooks firmware functions
 * found by symbol name; run_until then drives it all. While it runs, the hooks count main-loop
 * passes, time the work between pauses and hand rows and frames to the callbacks in the setup.
 * Firmware variables are read straight from emulated memory by symbol, and profile turns the
 * counters gathered so far into figures without changing them.
 */
#include "board_session.h"

#include <unicorn/unicorn.h>

#include <cstring>

#include "board/wiring.h"
#include "emu/periph/install.h"

namespace emu {

namespace {

Pin pin_of(board::PinRef p) { return Pin{p.port, p.number}; }

// IRQ lines of the handlers the profile measures.
constexpr int kExti2 = 8, kExti9_5 = 23, kTim10 = 25;

}  // namespace

// The motor's view of the chip's pins.
class BoardSession::Pins final : public board::MotorPins {
 public:
  explicit Pins(Emulator& e) : e_(e) {}
  std::uint64_t output_revision() const override { return e_.pin_output_revision(); }
  double high_fraction(Input input) const override {
    const PinOutput o = e_.pin_output(pin_of(input == Input::Fin ? board::wiring::kBridgeFin : board::wiring::kBridgeRin));
    switch (o.kind) {
      case PinOutput::Kind::Level: return o.level ? 1.0 : 0.0;
      case PinOutput::Kind::Pwm: return o.high_fraction;
      default: return 0.0;  // the bridge's inputs are pulled low
    }
  }
  // A pin at a steady level has no period and gives 0.
  double pwm_period_s(Input input) const override {
    const PinOutput o = e_.pin_output(pin_of(input == Input::Fin ? board::wiring::kBridgeFin : board::wiring::kBridgeRin));
    return o.kind == PinOutput::Kind::Pwm ? static_cast<double>(o.period) / static_cast<double>(kS) : 0.0;
  }
  void drive_encoder(Phase phase, bool level) override {
    const board::PinRef p = phase == Phase::A ? board::wiring::kEncoderA : board::wiring::kEncoderB;
    e_.drive_pin(pin_of(p), level ? PinInput::High : PinInput::Low);
  }
  void fault(const char* what) override { e_.stop(what, 0, 0); }

 private:
  Emulator& e_;
};

BoardSession::BoardSession(const ElfImage& image, const BoardSetup& setup, bool trace)
    : image_(image), setup_(setup), emu_(std::make_unique<Emulator>(image)) {
  // Used only for a trace, so that a missing variable shows up here and not at the first row.
  // Without a trace, an image lacking these symbols still loads.
  auto need = [&](const char* name) {
    if (!image.symbol(name)) throw ImageError(std::string("the image has no symbol '") + name + "'");
    return *image.symbol(name);
  };
  // The symbol kProp tells a closed-loop image from an open-loop one; the two also name their
  // speed reference differently.
  closed_loop_ = image.symbol("kProp").has_value();
  reference_symbol_ = closed_loop_ ? "refSpeed" : "refSpeed_rpm";
  if (trace) {
    need(reference_symbol_.c_str());
    for (const char* s : {"outputSpeed_rpm", "encoderSpeed_rpm", "encoderPositionAct"}) need(s);
    if (closed_loop_) {
      for (const char* s : {"error", "controllerOutput"}) need(s);
    }
  }

  Emulator& e = *emu_;
  std::vector<std::unique_ptr<Peripheral>> blocks;
  periph::Options po;
  po.crystal = setup.crystal;
  const periph::Chip chip = periph::install(e, blocks, po);
  for (auto& b : blocks) e.add_peripheral(std::move(b));
  periph::I2c* const display_bus = board::wiring::kDisplayBus == 1 ? chip.i2c1 : chip.i2c2;
  for (const board::I2cFaultWindow& w : setup.i2c_faults) display_bus->inject(w.fault, w.from, w.until);

  // The motor is built on *pins_, so the pins must exist first.
  pins_ = std::make_unique<Pins>(e);
  motor_ = std::make_unique<board::Motor>(*pins_, setup.plant);
  motor_->set_load_torque(setup.load_nm);
  e.add_source(motor_.get());
  buttons_ = std::make_unique<board::Buttons>(setup.holds, [&e](int button, bool pressed) {
    // Buttons are numbered from 1, the wiring table from 0.
    const board::PinRef p = board::wiring::kButtons[static_cast<std::size_t>(button - 1)];
    e.drive_pin(pin_of(p), pressed ? PinInput::High : PinInput::Low);
  });
  e.add_source(buttons_.get());
  if (!setup.load_changes.empty()) {
    loads_ = std::make_unique<board::LoadSteps>(setup.load_changes, [this](double nm) { motor_->set_load_torque(nm); });
    e.add_source(loads_.get());
  }
  // Released buttons are pulled low on the board.
  for (const board::PinRef p : board::wiring::kButtons) e.drive_pin(pin_of(p), PinInput::Low);
  display_.power_on_reset();
  if (setup.display) e.attach_i2c(board::wiring::kDisplayBus, board::Ssd1306::kAddress, &display_);

  // The pause that ends each main-loop pass; the loop starts when the
  // drive's set-up has returned.
  if (const auto init = image.symbol("Motor_Init")) {
    e.on_call(init->address, nullptr, [this] { loop_started_ = true; });
  }
  if (const auto delay = image.symbol("HAL_Delay")) {
    e.on_call(
        delay->address,
        [this] {
          // A delay called inside an interrupt handler is not the main loop's pause.
          if (emu_->in_handler()) return;
          in_delay_ = true;
          // Slot 0 holds the cycles spent outside handlers, so interrupts taken during the pause
          // do not count as waiting.
          delay_entered_ = emu_->stats().handler_cycles[0];
          // Delays before the drive is set up add to the waiting time but end no pass.
          if (loop_started_) pass_ends();
        },
        [this] {
          // in_delay_ guards against a return whose entry was not recorded, which would leave
          // delay_entered_ stale.
          if (emu_->in_handler() || !in_delay_) return;
          in_delay_ = false;
          delay_cycles_ += emu_->stats().handler_cycles[0] - delay_entered_;
          if (loop_started_) pause_end_ = emu_->now();
        });
  }
  if (const auto refresh = image.symbol("OLED_UpdateScreen")) {
    e.on_call(refresh->address, nullptr, [this] {
      if (setup_.on_frame) setup_.on_frame(emu_->now(), display_.glass());
    });
  }

  // Paint the stack area, between the heap reserve and the top.
  const auto top = image.symbol("_estack");
  // The heap starts at `end`; an image without that symbol is taken to start it where .bss ends.
  const auto end = image.symbol("end") ? image.symbol("end") : image.symbol("_ebss");
  if (top && end) {
    const auto heap = image.symbol("_Min_Heap_Size");
    stack_top_ = top->address;
    // _Min_Heap_Size is a linker constant: its value is the symbol's address, and nothing is
    // stored there.
    stack_floor_ = end->address + (heap ? heap->address : 0);
    if (stack_floor_ < stack_top_) {
      // Has to happen before the firmware runs, as profile later takes a byte that differs from
      // the paint as used stack.
      const std::vector<std::uint8_t> paint(stack_top_ - stack_floor_, kStackPaint);
      e.write_memory(stack_floor_, paint.data(), paint.size());
    }
  }
}

// Defined here, where Pins is a complete type, as the owning pointer to it needs for deletion.
BoardSession::~BoardSession() = default;

Emulator::Result BoardSession::run_until(Time until) { return emu_->run_until(until); }

std::uint32_t BoardSession::address_of(const std::string& symbol) const {
  const auto s = image_.symbol(symbol);
  if (!s) throw ImageError("the image has no symbol '" + symbol + "'");
  return s->address;
}

std::int32_t BoardSession::read_i32(const std::string& symbol) const {
  std::int32_t v = 0;
  emu_->read_memory(address_of(symbol), &v, sizeof v);
  return v;
}

float BoardSession::read_float(const std::string& symbol) const {
  float v = 0;
  emu_->read_memory(address_of(symbol), &v, sizeof v);
  return v;
}

twin_tool::PassRow BoardSession::row() const {
  twin_tool::PassRow r;
  r.time_ms = static_cast<double>(emu_->now()) / 1e6;
  r.reference_rpm = read_i32(reference_symbol_);
  r.output_rpm = read_float("outputSpeed_rpm");
  r.motor_rpm = read_float("encoderSpeed_rpm");
  r.encoder_position = read_i32("encoderPositionAct");
  r.fin_duty = pins_->high_fraction(board::MotorPins::Input::Fin);
  r.rin_duty = pins_->high_fraction(board::MotorPins::Input::Rin);
  if (closed_loop_) {
    r.error_rpm = read_float("error");
    r.controller_output = read_float("controllerOutput");
    r.kprop = read_float("kProp");
  }
  return r;
}

void BoardSession::pass_ends() {
  ++passes_;
  // The first pass has no pause before it to measure from, so it is counted in passes_ but not in
  // the busy figures. Busy is elapsed time and includes the interrupts taken meanwhile.
  if (pause_end_) {
    const Time busy = emu_->now() - *pause_end_;
    busy_sum_ += busy;
    busy_max_ = std::max(busy_max_, busy);
    ++busy_count_;
  }
  if (setup_.on_row) setup_.on_row(row());
}

Profile BoardSession::profile() const {
  Profile p;
  const RunStats& s = emu_->stats();
  p.stats = s;
  p.seconds = static_cast<double>(emu_->now()) / 1e9;
  p.hclk = emu_->clocks().hclk;
  p.encoder_edges = motor_->edge_events();
  // Both counters are indexed by exception number, so an IRQ line is offset by kFirstIrq.
  p.edge_interrupts = s.entries[kFirstIrq + kExti2] + s.entries[kFirstIrq + kExti9_5];
  p.edge_handler_cycles = s.handler_cycles[kFirstIrq + kExti2] + s.handler_cycles[kFirstIrq + kExti9_5];
  p.samples = s.entries[kFirstIrq + kTim10];
  p.sample_handler_cycles = s.handler_cycles[kFirstIrq + kTim10];
  p.ticks = s.entries[kSysTick];
  p.tick_handler_cycles = s.handler_cycles[kSysTick];
  p.passes = passes_;
  if (busy_count_ > 0) {
    p.pass_busy_mean_us = static_cast<double>(busy_sum_) / static_cast<double>(busy_count_) / 1e3;
    p.pass_busy_max_us = static_cast<double>(busy_max_) / 1e3;
  }
  std::uint64_t waited = delay_cycles_;
  // The run may have stopped in the middle of a pause; its cycles so far have not reached
  // delay_cycles_ yet.
  if (in_delay_) waited += s.handler_cycles[0] - delay_entered_;
  p.wait_share = s.cycles > 0 ? static_cast<double>(waited) / static_cast<double>(s.cycles) : 0.0;
  if (const auto reserve = image_.symbol("_Min_Stack_Size")) p.stack_reserve = reserve->address;
  if (stack_floor_ < stack_top_) {
    // The lowest byte written, looking down from the top until a long
    // untouched stretch.
    std::vector<std::uint8_t> area(stack_top_ - stack_floor_);
    emu_->read_memory(stack_floor_, area.data(), area.size());
    // Starting at the size means an untouched area gives 0 bytes used. If the lowest write is at
    // index 3796 of 4096, 300 bytes are used.
    std::size_t lowest = area.size();
    std::size_t untouched = 0;
    for (std::size_t i = area.size(); i-- > 0;) {
      if (area[i] != kStackPaint) {
        lowest = i;
        // Only 64 painted bytes in a row end the search, so shorter gaps, such as unused parts of
        // a local buffer, are stepped over, and data further down is not counted as stack.
        untouched = 0;
      } else if (++untouched >= 64) {
        break;
      }
    }
    p.stack_used = static_cast<std::uint32_t>(area.size() - lowest);
  }
  return p;
}

}  // namespace emu
