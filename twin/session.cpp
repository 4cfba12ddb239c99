#include "session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <thread>

#include "board/buttons.h"
#include "board/load_steps.h"
#include "board/wiring.h"
#include "twin/i2c.h"
#include "main.h"
#include "motor.h"
#include "stm32f4xx_hal.h"
#include "twin/gpio.h"
#include "twin/plant.h"
#include "twin/rcc.h"
#include "twin/tim.h"

// Hooks on three firmware calls, put in at link time (--wrap), so that the
// firmware stays exactly as it runs on the board: the pause that ends every
// main-loop pass, the drive start that comes just before the loop, and the
// screen refresh.
extern "C" {
void __real_HAL_Delay(uint32_t Delay);
void __real_Motor_Init(void);
void __real_OLED_UpdateScreen(void);
void __wrap_HAL_Delay(uint32_t Delay);
void __wrap_Motor_Init(void);
void __wrap_OLED_UpdateScreen(void);
}

namespace twin_tool {

namespace {

struct Hooks {
  bool loop_started = false;  // Motor_Init has returned
  std::function<void()> on_pass;
  std::function<void()> on_refresh;
} g_hooks;

twin::Time to_time(double s) { return static_cast<twin::Time>(s * 1e9 + 0.5); }

// The presses as spans of virtual time for the board's buttons.
std::vector<board::ButtonHold> holds_of(const std::vector<Press>& presses) {
  std::vector<board::ButtonHold> holds;
  for (const Press& p : presses) holds.push_back({p.button, to_time(p.start_s), p.end_s ? to_time(*p.end_s) : twin::kNever});
  return holds;
}

// Sleeps so that virtual time does not run ahead of the wall clock.
class Pacer final : public twin::Source {
 public:
  Pacer() : wall0_(std::chrono::steady_clock::now()), virt0_(twin::now()), due_(twin::now()) {}
  twin::Time next_due() const override { return due_; }
  void fire(twin::Time t) override {
    std::this_thread::sleep_until(wall0_ + std::chrono::nanoseconds(t - virt0_));
    due_ = t + kStep;
  }

 private:
  static constexpr twin::Time kStep = 5 * twin::kMs;
  std::chrono::steady_clock::time_point wall0_;
  twin::Time virt0_;
  twin::Time due_;
};

// Progress on stderr: a line that rewrites itself on a terminal, else a
// line every tenth of the run.
class Progress final : public twin::Source {
 public:
  Progress(const char* name, twin::Time until)
      : name_(name), until_(until), tty_(isatty(STDERR_FILENO) != 0), step_(tty_ ? twin::kS : until / 10), due_(step_) {}
  ~Progress() override {
    if (tty_) std::fprintf(stderr, "\r%s: %.1f s of %.1f s virtual time\n", name_, seconds(until_), seconds(until_));
  }
  twin::Time next_due() const override { return due_ < until_ ? due_ : twin::kNever; }
  void fire(twin::Time t) override {
    std::fprintf(stderr, tty_ ? "\r%s: %.1f s of %.1f s virtual time" : "%s: %.1f s of %.1f s virtual time\n", name_,
                 seconds(t), seconds(until_));
    std::fflush(stderr);
    due_ = t + step_;
  }

 private:
  static double seconds(twin::Time t) { return static_cast<double>(t) / 1e9; }
  const char* name_;
  twin::Time until_;
  bool tty_;
  twin::Time step_;
  twin::Time due_;
};

std::vector<board::LoadChange> changes_of(const std::vector<LoadStep>& steps) {
  std::vector<board::LoadChange> changes;
  for (const LoadStep& s : steps) changes.push_back({to_time(s.at_s), s.nm});
  return changes;
}

// Removes a source from the scheduler when the run is over, however it ends.
// The session's sources change their due times only as they fire.
struct Registered {
  twin::Source* source;
  explicit Registered(twin::Source* s) : source(s) {
    if (source) twin::add_source(source, twin::Due::Announced);
  }
  ~Registered() {
    if (source) twin::remove_source(source);
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
};

}  // namespace

void set_button(int button, bool pressed) {
  static GPIO_TypeDef* const ports[] = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE};
  if (button < 1 || button > 5) return;
  const board::PinRef pin = board::wiring::kButtons[static_cast<std::size_t>(button - 1)];
  twin::gpio::drive(ports[pin.port], pin.number, pressed);
}

RunOutcome run_program(const ProgramProbe& program, const RunSetup& setup) {
  twin::reset();
  program.clear_statics();
  if (setup.no_display) twin::ssd1306::set_plugged(false);
  if (setup.no_crystal) twin::rcc::set_crystal_fitted(false);
  if (setup.tick_start) uwTick = *setup.tick_start;
  twin::plant::set_load_torque(setup.load_nm);
  for (const board::I2cFaultWindow& w : setup.i2c_faults) {
    twin::i2c::bus(board::wiring::kDisplayBus).inject(w.fault, w.from, w.until);
  }
  if (setup.before_run) setup.before_run();

  RunOutcome out;
  const twin::Time until = static_cast<twin::Time>(setup.time_s * 1e9 + 0.5);

  g_hooks.loop_started = false;
  g_hooks.on_pass = [&] {
    PassRow row;
    row.time_ms = static_cast<double>(twin::now()) / 1e6;
    row.reference_rpm = program.reference();
    row.output_rpm = outputSpeed_rpm;
    row.motor_rpm = encoderSpeed_rpm;
    row.encoder_position = encoderPositionAct;
    row.fin_duty = twin::tim::pin_high_fraction(MOTOR_FIN_GPIO_Port, __builtin_ctz(MOTOR_FIN_Pin));
    row.rin_duty = twin::tim::pin_high_fraction(MOTOR_RIN_GPIO_Port, __builtin_ctz(MOTOR_RIN_Pin));
    row.error_rpm = program.error();
    row.controller_output = program.controller_output();
    row.kprop = program.kprop();
    ++out.passes;
    if (setup.on_row) setup.on_row(row);
    if (setup.keep_rows) out.rows.push_back(row);
  };
  g_hooks.on_refresh = [&] {
    if (!setup.keep_frames && !setup.on_frame) return;
    Frame f{twin::now(), twin::ssd1306::board_display().glass()};
    if (setup.on_frame) setup.on_frame(f);
    if (setup.keep_frames) out.frames.push_back(std::move(f));
  };

  board::Buttons buttons(holds_of(setup.presses), &set_button);
  std::optional<Pacer> pacer;
  if (setup.realtime) pacer.emplace();
  std::optional<Progress> progress;
  if (setup.progress) progress.emplace(program.name, until);
  board::LoadSteps loads(changes_of(setup.load_steps), [](double nm) { twin::plant::set_load_torque(nm); });
  {
    Registered r1(&buttons);
    Registered r2(pacer ? &*pacer : nullptr);
    Registered r3(progress ? &*progress : nullptr);
    Registered r4(setup.load_steps.empty() ? nullptr : &loads);
    out.result = twin::run(program.entry, until);
  }
  g_hooks = Hooks{};
  out.glass = twin::ssd1306::board_display().glass();
  return out;
}

}  // namespace twin_tool

extern "C" void __wrap_HAL_Delay(uint32_t Delay) {
  // Only the foreground's pauses after start-up end a pass.
  if (twin_tool::g_hooks.loop_started && twin_tool::g_hooks.on_pass && twin::nvic::active_irq() == INT32_MIN) {
    twin_tool::g_hooks.on_pass();
  }
  __real_HAL_Delay(Delay);
}

extern "C" void __wrap_Motor_Init(void) {
  __real_Motor_Init();
  twin_tool::g_hooks.loop_started = true;
}

extern "C" void __wrap_OLED_UpdateScreen(void) {
  __real_OLED_UpdateScreen();
  if (twin_tool::g_hooks.on_refresh) twin_tool::g_hooks.on_refresh();
}
