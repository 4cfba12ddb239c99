// The twin in a web page: the program's unchanged firmware runs on the twin
// in a Web Worker, in slices. At the end of each slice the worker hands the
// page what changed (time, readouts, new trace rows and chart points, the
// glass) and waits, without blocking, until it may go on (Asyncify, which
// instruments only the functions that can be on the stack then); button
// changes it picked up meanwhile are put on the pins at that virtual
// instant and recorded, so the session replays on the native twin tool.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "main.h"
#include "motor.h"
#include "glass_text.h"
#include "plant_figures.h"
#include "probe.h"
#include "session.h"
#include "board/motor_params.h"
#include "board/wiring.h"
#include "twin/core.h"
#include "twin/plant.h"
#include "twin/screenshot.h"
#include "twin/ssd1306.h"
#include "twin/tim.h"

// The page's side of a slice (worker.js): posts what changed, then
// resolves, once the pace allows, with the virtual time (ns) to run to.
// The one call that suspends the model (Asyncify). The call-graph build is
// linked without Asyncify, only to find which functions can be on the stack
// here (tools/asyncify_only.py); it never runs.
#ifdef WEB_CALL_GRAPH
EM_JS(double, web_slice,
      (double now_ns, const double* readouts, int n_readouts, const char* rows, int rows_len, const double* points,
       int n_points, const std::uint8_t* glass, int glass_len),
      { return 0; });
#else
EM_ASYNC_JS(double, web_slice,
            (double now_ns, const double* readouts, int n_readouts, const char* rows, int rows_len,
             const double* points, int n_points, const std::uint8_t* glass, int glass_len),
            {
              return await Module.twinSlice(now_ns, readouts, n_readouts, rows, rows_len, points, n_points, glass,
                                            glass_len);
            });
#endif
// Buttons held on the page at virtual time t (ns), bit n-1 for button n.
// They only change while the model waits, so this is asked once a slice.
EM_JS(int, web_buttons, (double t_ns), { return Module.twinButtons(t_ns); });
// The firmware read button n and found it pressed.
EM_JS(void, web_button_read, (int n), {
  if (Module.twinButtonRead) Module.twinButtonRead(n);
});
// Wall-clock milliseconds the present slice may still take.
EM_JS(double, web_slice_left_ms, (), { return Module.twinSliceLeft(); });
EM_JS(void, web_stopped, (const char* why, double at_ns), { Module.twinStopped(UTF8ToString(why), at_ns); });

extern "C" GPIO_PinState __real_HAL_GPIO_ReadPin(GPIO_TypeDef* port, uint16_t pin);

// Every pin read of the firmware passes here: a button found pressed is
// told to the page, which shows when the firmware actually saw a press.
// Most reads are the encoder's, in its interrupt: a mask of the button
// pins lets them through at once.
extern "C" GPIO_PinState __wrap_HAL_GPIO_ReadPin(GPIO_TypeDef* port, uint16_t pin) {
  static GPIO_TypeDef* const kPorts[] = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE};
  static constexpr std::uint32_t kButtonPins = [] {
    std::uint32_t mask = 0;
    for (const board::PinRef b : board::wiring::kButtons) mask |= 1u << b.number;
    return mask;
  }();
  const GPIO_PinState state = __real_HAL_GPIO_ReadPin(port, pin);
  if (state == GPIO_PIN_SET && (pin & kButtonPins) != 0) {
    for (std::size_t i = 0; i < board::wiring::kButtons.size(); ++i) {
      const board::PinRef b = board::wiring::kButtons[i];
      if (kPorts[b.port] == port && pin == (1u << b.number)) {
        web_button_read(static_cast<int>(i) + 1);
      }
    }
  }
  return state;
}

namespace {

using twin_tool::PassRow;

struct Session {
  bool closed_loop = false;
  std::string rows;              // CSV rows since the last slice
  std::FILE* rows_file = nullptr;  // writes into rows
  std::vector<double> points;    // chart points since the last slice: time s, reference, output, duty %
  bool glass_changed = true;
  std::uint64_t glass_generation = 0;
  twin::Glass glass;
  bool started = false;
  bool lit_sent = false;         // the page has had a glass with a dot lit
  int buttons = 0;               // held now
  twin::Time target = 0;         // run to here, then ask the page
  std::array<double, 12> readouts{};
  // The source looks at the wall clock every whole millisecond until the
  // slice's pace is known, then at strides that halve the budget left, so
  // a slice ends close to its budget with a handful of calls out of the
  // model, and the scheduler is not woken every millisecond for nothing.
  int stride_ms = 1;
  twin::Time checked_at = 0;
  double left_at_check = 0;
};
Session g;

constexpr int kMaxStride_ms = 64;  // virtual time between looks at the wall clock, at most

// Fires on whole milliseconds and at the page's target: the points where
// a slice may end and where buttons may change. A slice ends in a pause
// right after this event (the model's one suspension, outside the event
// loop, which Asyncify then leaves alone).
class SliceSource final : public twin::Source {
 public:
  twin::Time next_due() const override { return due_; }
  void fire(twin::Time t) override {
    const bool end = !g.started || t >= g.target || budget_spent(t) || first_picture();
    g.started = true;
    if (end) {
      due_ = twin::kNever;
      twin::request_pause();
      return;
    }
    schedule(t);
  }
  // The pause: hands the slice to the page and takes the buttons it holds.
  static void pause() {
    const twin::Time t = twin::now();
    end_slice(t);
    take_buttons(t);
    slices().schedule(t);
    twin::due_changed(&slices());
  }
  static SliceSource& slices() {
    static SliceSource source;
    return source;
  }

 private:
  twin::Time due_ = 0;  // the first slice comes at power-on: buttons held from the start

  void schedule(twin::Time t) {
    const twin::Time next_ms = (t / twin::kMs + static_cast<twin::Time>(g.stride_ms)) * twin::kMs;
    due_ = g.target > t && g.target < next_ms ? g.target : next_ms;
  }

  static bool budget_spent(twin::Time t) {
    const double left = web_slice_left_ms();
    if (left <= 0.0) return true;
    const double ms = static_cast<double>(t - g.checked_at) / static_cast<double>(twin::kMs);
    const double wall_per_ms = ms > 0.0 ? (g.left_at_check - left) / ms : 0.0;
    g.checked_at = t;
    g.left_at_check = left;
    // A clock too coarse to see the last stride: look less often.
    g.stride_ms = wall_per_ms > 0.0 ? static_cast<int>(std::clamp(left / wall_per_ms / 2.0, 1.0,
                                                                  static_cast<double>(kMaxStride_ms)))
                                    : std::min(2 * g.stride_ms, kMaxStride_ms);
    return false;
  }

  // Until the glass first lights, a slice ends as soon as it does: the
  // page shows its first picture without waiting for the slice's budget.
  static bool first_picture() {
    if (g.lit_sent) return false;
    const auto& display = twin::ssd1306::board_display();
    if (display.generation() == g.glass_generation) return false;
    g.glass_generation = display.generation();
    g.glass = display.glass();
    g.glass_changed = true;
    return lit(g.glass);
  }
  static bool lit(const twin::Glass& glass) {
    return std::any_of(glass.level.begin(), glass.level.end(), [](std::uint8_t v) { return v != 0; });
  }

  static void take_buttons(twin::Time t) {
    const int held = web_buttons(static_cast<double>(t));
    for (int n = 1; n <= 5; ++n) {
      const int bit = 1 << (n - 1);
      if ((held ^ g.buttons) & bit) twin_tool::set_button(n, (held & bit) != 0);
    }
    g.buttons = held;
  }

  static void end_slice(twin::Time t) {
    fill_readouts();
    // Only the newest picture matters to the page: read the glass once per
    // slice, when the display has changed since the last one.
    const auto& display = twin::ssd1306::board_display();
    if (display.generation() != g.glass_generation) {
      g.glass_generation = display.generation();
      g.glass = display.glass();
      g.glass_changed = true;
    }
    const std::uint8_t* glass = g.glass_changed ? g.glass.level.data() : nullptr;
    if (glass != nullptr && lit(g.glass)) g.lit_sent = true;
    if (g.rows_file != nullptr) std::fflush(g.rows_file);
    const double next = web_slice(static_cast<double>(t), g.readouts.data(), static_cast<int>(g.readouts.size()),
                                  g.rows.data(), static_cast<int>(g.rows.size()), g.points.data(),
                                  static_cast<int>(g.points.size()), glass,
                                  glass ? static_cast<int>(g.glass.level.size()) : 0);
    g.rows.clear();
    g.points.clear();
    g.glass_changed = false;
    g.target = next > static_cast<double>(t) ? static_cast<twin::Time>(next) : t;
    g.stride_ms = 1;
    g.checked_at = t;
    g.left_at_check = web_slice_left_ms();
  }
  static void fill_readouts() {
    const auto& p = twin_tool::program_probe();
    g.readouts = {static_cast<double>(twin::now()) / 1e9,
                  static_cast<double>(p.reference()),
                  static_cast<double>(outputSpeed_rpm),
                  static_cast<double>(encoderSpeed_rpm),
                  static_cast<double>(encoderPositionAct),
                  twin::tim::pin_high_fraction(MOTOR_FIN_GPIO_Port, __builtin_ctz(MOTOR_FIN_Pin)),
                  twin::tim::pin_high_fraction(MOTOR_RIN_GPIO_Port, __builtin_ctz(MOTOR_RIN_Pin)),
                  static_cast<double>(p.kprop()),
                  static_cast<double>(p.error()),
                  static_cast<double>(p.controller_output()),
                  output_angle_deg(),
                  static_cast<double>(led_levels())};
  }
  // Output shaft angle from the model (positive = forward), in degrees.
  static double output_angle_deg() {
    return twin::plant::motor_angle() / twin::plant::params().gear_ratio * (180.0 / std::numbers::pi);
  }
  // LEDs 1-4 as their pins stand, bit n-1 for LED n.
  static int led_levels() {
    static constexpr std::array<std::uint16_t, 4> kLedPins{HMI_LED_1_Pin, HMI_LED_2_Pin, HMI_LED_3_Pin, HMI_LED_4_Pin};
    static GPIO_TypeDef* const kLedPorts[] = {HMI_LED_1_GPIO_Port, HMI_LED_2_GPIO_Port, HMI_LED_3_GPIO_Port,
                                             HMI_LED_4_GPIO_Port};
    int mask = 0;
    for (std::size_t i = 0; i < kLedPins.size(); ++i) {
      if (__real_HAL_GPIO_ReadPin(kLedPorts[i], kLedPins[i]) == GPIO_PIN_SET) mask |= 1 << i;
    }
    return mask;
  }
};

// The trace rows go through one stream that appends to the slice's rows:
// the same formatting as the native tool's trace file.
ssize_t append_rows(void* /*cookie*/, const char* data, std::size_t size) {
  g.rows.append(data, size);
  return static_cast<ssize_t>(size);
}

void on_row(const PassRow& r) {
  if (g.rows_file == nullptr) {
    g.rows_file = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, append_rows, nullptr, nullptr});
    if (g.rows_file == nullptr) return;
  }
  twin_tool::write_trace_row(g.rows_file, r, g.closed_loop);
  g.points.insert(g.points.end(), {r.time_ms / 1000.0, static_cast<double>(r.reference_rpm),
                                   static_cast<double>(r.output_rpm), (r.fin_duty - r.rin_duty) * 100.0});
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* web_program_name() { return twin_tool::program_probe().name; }
EMSCRIPTEN_KEEPALIVE int web_closed_loop() { return twin_tool::program_probe().closed_loop ? 1 : 0; }

// The glass's colours as the twin's pictures use them: RGB triples for
// palette index 0 (frame), 1 (dark dot) and 2 + (level >> 4) (lit dot).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_palette() {
  static std::array<std::uint8_t, 3 * twin::kGlassPaletteSize> rgb{};
  const auto palette = twin::glass_palette();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    rgb[3 * i] = palette[i].r;
    rgb[3 * i + 1] = palette[i].g;
    rgb[3 * i + 2] = palette[i].b;
  }
  return rgb.data();
}

// The glass rendered as the twin tool's --screen picture, for the page's
// PNG download: width, height, then one palette index per pixel.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* web_render(const std::uint8_t* levels) {
  static std::vector<std::uint8_t> out;
  twin::Glass glass;
  std::copy(levels, levels + glass.level.size(), glass.level.begin());
  const twin::GlassImage image = twin::render(glass);
  out.assign(8, 0);
  const auto put32 = [](std::uint8_t* p, int v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(static_cast<unsigned>(v) >> (8 * i));
  };
  put32(out.data(), image.width);
  put32(out.data() + 4, image.height);
  out.insert(out.end(), image.index.begin(), image.index.end());
  return out.data();
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* web_glass_buffer() {
  static std::array<std::uint8_t, twin::Glass::kWidth * twin::Glass::kHeight> buffer{};
  return buffer.data();
}

// The panel's text on a glass: title, then the four value lines, one per
// line of the result.
EMSCRIPTEN_KEEPALIVE const char* web_glass_text(const std::uint8_t* levels) {
  static std::string text;
  twin::Glass glass;
  std::copy(levels, levels + glass.level.size(), glass.level.begin());
  text = twin_tool::panel_title(glass);
  for (int n = 1; n <= 4; ++n) text += "\n" + twin_tool::panel_line(glass, n);
  return text.c_str();
}

// The figures in force as a plant file (the twin tool's --print-plant).
EMSCRIPTEN_KEEPALIVE const char* web_plant_text() {
  static std::string text;
  text = board::format_motor_params(twin::plant::params());
  return text.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_trace_header() {
  static char header[160];
  std::FILE* f = fmemopen(header, sizeof header, "w");
  if (f != nullptr) {
    twin_tool::write_trace_header(f, twin_tool::program_probe().closed_loop);
    std::fclose(f);
  }
  return header;
}

// Runs the program from power-on until the model stops it; never returns
// otherwise. Called once per worker (a reset is a fresh worker). The plant's
// figures come as numbers (plant_figures.h), read from a plant file by the
// lab module; null keeps the model's own figures.
EMSCRIPTEN_KEEPALIVE void web_run(int no_display, int no_crystal, double load_nm, const double* plant_figures) {
  const auto& program = twin_tool::program_probe();
  if (plant_figures != nullptr) {
    const board::MotorParams params = web::params_from(plant_figures);
    if (const std::string problem = board::check_motor_params(params); !problem.empty()) {
      web_stopped(("plant file: " + problem).c_str(), 0.0);
      return;
    }
    twin::plant::set_params(params);
  }
  g.closed_loop = program.closed_loop;
  twin_tool::RunSetup setup;
  setup.time_s = twin_tool::kMaxTime_s;
  setup.no_display = no_display != 0;
  setup.no_crystal = no_crystal != 0;
  setup.load_nm = load_nm;
  setup.keep_rows = false;
  setup.keep_frames = false;
  setup.before_run = [] {
    twin::add_source(&SliceSource::slices(), twin::Due::Announced);
    twin::set_pause_handler(&SliceSource::pause);
  };
  setup.on_row = on_row;
  const twin_tool::RunOutcome out = twin_tool::run_program(program, setup);
  twin::remove_source(&SliceSource::slices());
  twin::set_pause_handler(nullptr);
  const std::string why = out.result.reason == twin::Stop::Fault ? out.result.fault : std::string("time is up");
  web_stopped(why.c_str(), static_cast<double>(out.result.at));
}

}  // extern "C"
