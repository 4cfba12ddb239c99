/*
 * Builds the chip's peripheral models, wires them to each other and to the machine, and resets
 * them. The caller's vector owns the blocks, while the returned Chip holds plain pointers into it
 * and so must not outlive it. Construction follows dependencies: Rcc comes first because the gated
 * blocks take its pointer. Wiring is done through callbacks that capture copies of those pointers,
 * and the bit-band alias comes last because it needs the list of finished blocks.
 */
#include "emu/periph/install.h"

#include "emu/periph/bitband.h"

#include "board/wiring.h"

namespace emu::periph {

namespace {

constexpr std::uint32_t APB1 = 0x40000000, APB2 = 0x40010000, AHB1 = kAhb1Base, AHB2 = 0x50000000;
// Offsets of RCC enable registers; a Gate pairs one with a bit number, which Rcc::enabled() tests.
constexpr std::uint32_t ENR_AHB1 = 0x30, ENR_APB1 = 0x40, ENR_APB2 = 0x44;

template <typename T, typename... Args>
T* add(std::vector<std::unique_ptr<Peripheral>>& out, Args&&... args) {
  // The raw pointer stays valid when the vector grows, since only the unique_ptr moves, not the
  // block.
  auto block = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = block.get();
  out.push_back(std::move(block));
  return raw;
}

// SCL and SDA of a bus both on a pin switched to that bus's function.
bool routed(const Chip& chip, const char* scl, const char* sda) {
  // The flags gather over all ports, so SCL and SDA may sit on different ones.
  bool has_scl = false, has_sda = false;
  for (GpioPort* port : chip.gpio) {
    for (unsigned pin = 0; pin < 16; ++pin) {
      const char* s = port->signal(pin);
      if (s == nullptr) continue;
      has_scl = has_scl || std::string_view(s) == scl;
      has_sda = has_sda || std::string_view(s) == sda;
    }
  }
  return has_scl && has_sda;
}

}  // namespace

Chip install(Machine& m, std::vector<std::unique_ptr<Peripheral>>& out, const Options& options) {
  Chip c;
  c.mux = std::make_shared<AfMux>();
  c.rcc = add<Rcc>(out, m, AHB1 + 0x3800, options.crystal);
  c.flash = add<Flash>(out, m, AHB1 + 0x3C00);
  c.pwr = add<Pwr>(out, m, APB1 + 0x7000, c.rcc);
  // Pwr needs Rcc at construction, so Rcc gets its pointers afterwards; publish() uses them to
  // check wait states and regulator scale.
  c.rcc->attach(c.flash, c.pwr);
  c.syscfg = add<Syscfg>(out, m, APB2 + 0x3800, c.rcc);
  c.exti = add<Exti>(out, m, APB2 + 0x3C00, *c.syscfg);
  for (unsigned i = 0; i < c.gpio.size(); ++i) {
    c.gpio[i] = add<GpioPort>(out, m, i, AHB1 + 0x400 * i, c.rcc, *c.mux, c.exti);
  }
  c.tim2 = add<Timer>(out, m, "TIM2", APB1 + 0x0000, Timer::Kind::General32, Timer::Bus::Apb1, 28, c.rcc,
                      Gate{ENR_APB1, 0});
  c.tim3 = add<Timer>(out, m, "TIM3", APB1 + 0x0400, Timer::Kind::General16, Timer::Bus::Apb1, 29, c.rcc,
                      Gate{ENR_APB1, 1});
  c.tim10 = add<Timer>(out, m, "TIM10", APB2 + 0x4400, Timer::Kind::Single, Timer::Bus::Apb2, 25, c.rcc,
                       Gate{ENR_APB2, 17});
  c.i2c1 = add<I2c>(out, m, "I2C1", APB1 + 0x5400, 1, c.rcc, Gate{ENR_APB1, 21});
  c.i2c2 = add<I2c>(out, m, "I2C2", APB1 + 0x5800, 2, c.rcc, Gate{ENR_APB1, 22});
  c.usart2 = add<Usart>(out, m, "USART2", APB1 + 0x4400, c.rcc, Gate{ENR_APB1, 17}, false);
  add<Adc>(out, m, APB2 + 0x2000, c.rcc);
  add<AdcCommon>(out, m, APB2 + 0x2300, c.rcc);
  add<Dac>(out, m, APB1 + 0x7400, c.rcc);
  add<Dma>(out, m, "DMA2", AHB1 + 0x6400, c.rcc, Gate{ENR_AHB1, 22});
  c.sdio = add<Sdio>(out, m, APB2 + 0x2C00, c.rcc, options.sd_card);
  c.usb = add<UsbOtgFs>(out, m, AHB2, c.rcc);

  // Wiring: timer channels into the pins' alternate functions, board inputs
  // and timer outputs into the ports, the clock tree into the timers.
  c.mux->connect("TIM2_CH1", &c.tim2->channel1());
  c.mux->connect("TIM3_CH1", &c.tim3->channel1());
  // Copied by value into the callbacks, which outlive the local Chip.
  const std::array<GpioPort*, 5> ports = c.gpio;
  auto refresh_all = [ports] {
    for (GpioPort* p : ports) p->refresh();
  };
  c.tim2->on_output_changed(refresh_all);
  c.tim3->on_output_changed(refresh_all);
  m.on_pin_input([ports](Pin pin, PinInput) {
    if (pin.port < ports.size()) ports[pin.port]->input_changed(pin.number);
  });
  Timer* timers[] = {c.tim2, c.tim3, c.tim10};
  m.on_clocks_changed([timers] {
    for (Timer* t : timers) t->clocks_changed();
  });
  // The copy must come after the pointers are filled in. I2c asks at the end of an address byte;
  // an unrouted bus finds no device and answers with AF.
  const Chip view = c;
  c.i2c1->set_routing([view] { return routed(view, "I2C1_SCL", "I2C1_SDA"); });
  c.i2c2->set_routing([view] { return routed(view, "I2C2_SCL", "I2C2_SDA"); });
  // The board's bus lines: the display's on PB6/PB7, the spare bus on
  // PB10/PB11.
  c.i2c1->set_lines(*c.gpio[board::wiring::kDisplayScl.port], board::wiring::kDisplayScl.number,
                    *c.gpio[board::wiring::kDisplaySda.port], board::wiring::kDisplaySda.number);
  c.i2c2->set_lines(*c.gpio[1], 10, *c.gpio[1], 11);

  // The bit-band alias of every block above.
  std::vector<Peripheral*> region;
  // Collected before the alias is added, so it never lists itself and the loop's iterators survive
  // the push_back.
  for (auto& p : out) {
    if (p->base() >= kBitBandRegion && p->base() < kBitBandRegion + 0x100000) region.push_back(p.get());
  }
  add<BitBand>(out, m, std::move(region));

  // Runs in insertion order, Rcc first, with the wiring already in place.
  for (auto& p : out) p->reset();
  return c;
}

}  // namespace emu::periph
