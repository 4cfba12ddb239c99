// Converters, I2C buses and serial port after the set-up, and the
// set-up's way through failing calls.
#include "board_fixture.h"
#include "setup_sequence.h"
#include "twin/gpio.h"
#include "twin/i2c.h"
#include "twin/peripherals.h"
#include "twin/rcc.h"

namespace {

// The alternate function number and speed are compared in alternate mode only, so callers checking
// an analog pin pass 0 for af without effect.
void expect_pin(GPIO_TypeDef* port, int pin, twin::gpio::Mode mode, bool open_drain, uint8_t pull, uint8_t af) {
  const twin::gpio::Pin s = twin::gpio::pin(port, pin);
  EXPECT_EQ(s.mode, mode) << "pin " << pin;
  EXPECT_EQ(s.open_drain, open_drain) << "pin " << pin;
  EXPECT_EQ(s.pull, pull) << "pin " << pin;
  if (mode == twin::gpio::Mode::Alternate) {
    EXPECT_EQ(s.af, af) << "pin " << pin;
    EXPECT_EQ(s.speed, GPIO_SPEED_FREQ_VERY_HIGH) << "pin " << pin;
  }
}

class Peripherals : public Board {
 protected:
  // The card goes in after the reset and before the set-up, so that the set-up finds it in place.
  void SetUp() override {
    Board::SetUp();
    twin::sd::insert_card(true);
    run_board_setup();
  }
};

// The count was zeroed before the set-up ran in SetUp, so it covers the whole sequence.
TEST_F(Peripherals, StartUpWithoutFailuresNeverEntersErrorHandler) { EXPECT_EQ(errorHandlerCalls, 0u); }

TEST_F(Peripherals, AdcConfiguredButNeverConverting) {
  const twin::adc::Model& adc = twin::adc::model(1);
  ASSERT_TRUE(adc.configured);
  // PCLK2 at 84 MHz divided by 4.
  EXPECT_EQ(adc.clock_hz, 21000000u);
  EXPECT_EQ(adc.init.Resolution, ADC_RESOLUTION_12B);
  EXPECT_EQ(adc.init.ExternalTrigConv, ADC_SOFTWARE_START);
  EXPECT_EQ(adc.init.ContinuousConvMode, DISABLE);
  ASSERT_TRUE(adc.rank1_set);
  EXPECT_EQ(adc.rank1.Channel, ADC_CHANNEL_9);
  EXPECT_EQ(adc.rank1.SamplingTime, ADC_SAMPLETIME_3CYCLES);
  EXPECT_FALSE(adc.powered);
  // Far longer than a conversion: 3 sampling plus 12 conversion cycles at 21 MHz take about 0.7
  // us, so a converter that had been started would show a result by now.
  twin::advance_by(100 * twin::kMs);
  EXPECT_FALSE(adc.end_of_conversion);
  EXPECT_EQ(adc.data, 0u);
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_ADC1));
  // These pins are ADC channels 1, 8 and 9; all three are analog although only channel 9 is put in
  // the sequence.
  expect_pin(GPIOA, 1, twin::gpio::Mode::Analog, false, GPIO_NOPULL, 0);
  expect_pin(GPIOB, 0, twin::gpio::Mode::Analog, false, GPIO_NOPULL, 0);
  expect_pin(GPIOB, 1, twin::gpio::Mode::Analog, false, GPIO_NOPULL, 0);
}

TEST_F(Peripherals, DacChannelConfiguredButDisabledAndItsInterruptPerProgram) {
  const twin::dac::Model& dac = twin::dac::model();
  EXPECT_TRUE(dac.initialised);
  EXPECT_TRUE(dac.channel[0].configured);
  EXPECT_EQ(dac.channel[0].trigger, DAC_TRIGGER_NONE);
  EXPECT_EQ(dac.channel[0].output_buffer, DAC_OUTPUTBUFFER_ENABLE);
  EXPECT_FALSE(dac.channel[0].enabled);
  EXPECT_FALSE(dac.channel[1].configured);
  expect_pin(GPIOA, 4, twin::gpio::Mode::Analog, false, GPIO_NOPULL, 0);
  // The test is built per program: where the macro is 0 the vector must be off, not merely left
  // unchecked.
  EXPECT_EQ(twin::nvic::enabled(TIM6_DAC_IRQn), PROGRAM_HAS_DAC_IRQ != 0);
  if (PROGRAM_HAS_DAC_IRQ) {
    EXPECT_EQ(twin::nvic::priority(TIM6_DAC_IRQn), 0);
  }
}

TEST_F(Peripherals, BothI2cBusesAre100kHz7BitMastersIdlingHigh) {
  for (I2C_HandleTypeDef* h : {&hi2c1, &hi2c2}) {
    EXPECT_EQ(h->State, HAL_I2C_STATE_READY);
    EXPECT_EQ(h->Init.ClockSpeed, 100000u);
    EXPECT_EQ(h->Init.DutyCycle, I2C_DUTYCYCLE_2);
    EXPECT_EQ(h->Init.AddressingMode, I2C_ADDRESSINGMODE_7BIT);
    EXPECT_EQ(h->Init.OwnAddress1, 0u);
    EXPECT_EQ(h->Init.NoStretchMode, I2C_NOSTRETCH_DISABLE);
  }
  EXPECT_EQ(hi2c1.Instance, I2C1);
  EXPECT_EQ(hi2c2.Instance, I2C2);
  // The handles above show what was asked for; this shows what reached each bus.
  for (int n : {1, 2}) {
    const twin::i2c::Config& cfg = twin::i2c::bus(n).config();
    EXPECT_TRUE(cfg.initialised) << n;
    EXPECT_EQ(cfg.clock_speed, 100000u) << n;
  }
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_I2C1));
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_I2C2));
  // PB6 and PB7 belong to bus 1, PB10 and PB11 to bus 2. The lines are open drain, so a high level
  // means that nothing is holding them down.
  for (int pin : {6, 7, 10, 11}) {
    expect_pin(GPIOB, pin, twin::gpio::Mode::Alternate, true, GPIO_PULLUP, 4);
    EXPECT_TRUE(twin::gpio::level(GPIOB, pin)) << "pin " << pin;
  }
}

TEST_F(Peripherals, SerialPortIs115200_8N1AndIgnoresWhatArrives) {
  const twin::uart::Model& port = twin::uart::model(2);
  ASSERT_TRUE(port.enabled);
  EXPECT_EQ(port.init.BaudRate, 115200u);
  EXPECT_EQ(port.init.WordLength, UART_WORDLENGTH_8B);
  EXPECT_EQ(port.init.Parity, UART_PARITY_NONE);
  EXPECT_EQ(port.init.StopBits, UART_STOPBITS_1);
  EXPECT_EQ(port.init.Mode, UART_MODE_TX_RX);
  EXPECT_EQ(port.init.HwFlowCtl, UART_HWCONTROL_NONE);
  EXPECT_EQ(port.kernel_hz, 42000000u);
  // 42 MHz / 115200 is 364.58, so the rate cannot be met exactly: a divider of 365 gives about
  // 115068 baud, within the 0.2 % allowed (230 baud).
  EXPECT_NEAR(port.actual_baud, 115200.0, 115200.0 * 0.002);
  expect_pin(GPIOA, 2, twin::gpio::Mode::Alternate, false, GPIO_NOPULL, GPIO_AF7_USART2);
  expect_pin(GPIOA, 3, twin::gpio::Mode::Alternate, false, GPIO_NOPULL, GPIO_AF7_USART2);

  // Three frames of ten bits last about 0.26 ms at this rate, so the 10 ms that follow leave ample
  // time for an echo or an interrupt to show.
  for (uint8_t b : {0x55, 0xAA, 0x0D}) twin::uart::receive(2, b);
  twin::advance_by(10 * twin::kMs);
  EXPECT_EQ(port.bytes_sent, 0u);
  EXPECT_FALSE(twin::nvic::enabled(USART2_IRQn));
  EXPECT_FALSE(twin::nvic::pending(USART2_IRQn));
}

// One failing call enters Error_Handler exactly once; every later set-up
// step still runs.
TEST_F(Board, EachFailingSetUpCallEntersErrorHandlerOnceAndStartUpGoesOn) {
  // The call to fail and the status it returns; the statuses differ so that busy and time-out are
  // seen to count as failures just like an error.
  struct Case {
    const char* what;
    twin::Call call;
    HAL_StatusTypeDef status;
  };
  const Case cases[] = {
      {"ADC init", twin::Call::AdcInit, HAL_ERROR},
      {"ADC channel", twin::Call::AdcConfigChannel, HAL_BUSY},
      {"DAC init", twin::Call::DacInit, HAL_ERROR},
      {"DAC channel", twin::Call::DacConfigChannel, HAL_ERROR},
      {"UART init", twin::Call::UartInit, HAL_TIMEOUT},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not per case, so each pass repeats its work. The handles are
    // globals of the firmware and need clearing of their own.
    twin::reset();
    clear_handles();
    errorHandlerCalls = 0;
    twin::sd::insert_card(true);
    // Has to come after the reset and before the set-up that makes the call.
    twin::fail_call(c.call, c.status);
    run_board_setup();
    EXPECT_EQ(errorHandlerCalls, 1u) << c.what;
    // One call means that the set-up does not try the failed step again.
    EXPECT_EQ(twin::call_count(c.call), 1u) << c.what;
    // The last steps of the sequence ran.
    EXPECT_EQ(twin::call_count(twin::Call::UartInit), 1u) << c.what;
    // Only programs built with SD and USB make this call, so for the others the right count is 0.
    EXPECT_EQ(twin::call_count(twin::Call::PcdInit), PROGRAM_HAS_SD_USB ? 1u : 0u) << c.what;
    EXPECT_TRUE(twin::i2c::bus(2).config().initialised) << c.what;
  }
}

}  // namespace
