// The register-level backend over plain memory. Register values are written
// here as the reference manual gives them (not through the backend's own
// constants), and the hardware's answers come from small stand-ins that run
// whenever the backend reads the tick, i.e. inside each of its waits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "stm32f4xx_hal.h"
#include "write_recorder.h"

extern "C" {
// Page aligned so that a WriteRecorder can watch them.
alignas(4096) uint8_t platform_fake_periph[0x80000];
alignas(4096) uint8_t platform_fake_ahb2[0x1000];
// Not page aligned like the two above, since no test here watches this block with a WriteRecorder.
alignas(16) uint8_t platform_fake_scs[0x1000];
uint32_t SystemCoreClock = 16000000U;
volatile uint32_t uwTick;
uint32_t uwTickPrio = 0;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}

namespace {

// Advances by one on each HAL_GetTick call, so a timeout in the backend passes after a number of
// polls and takes no real time.
uint32_t fake_tick;
// Simulates a tick interrupt that no longer runs: HAL_GetTick keeps returning the same value,
// while the hardware hook still runs.
bool tick_frozen;
int init_tick_calls;
// The simulated hardware's reaction, run on each tick read. Left empty, the registers keep what
// the backend wrote, as with a peripheral that never answers.
std::function<void()> hardware;

std::vector<uint16_t> exti_callbacks;
int period_callbacks;
int pcd_msp_inits;

// Writes a register the backend only reads.
void poke(const volatile uint32_t& reg, uint32_t value) { *const_cast<volatile uint32_t*>(&reg) = value; }

constexpr uint32_t bit(uint32_t n) { return 1U << n; }

// Gives each test zeroed registers and counters, so that expectations can compare whole registers.
// A test then installs a hook in `hardware`, calls the backend and reads the registers back.
class ChipBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(platform_fake_periph, 0, sizeof platform_fake_periph);
    std::memset(platform_fake_ahb2, 0, sizeof platform_fake_ahb2);
    std::memset(platform_fake_scs, 0, sizeof platform_fake_scs);
    fake_tick = 1000;
    tick_frozen = false;
    init_tick_calls = 0;
    hardware = nullptr;
    exti_callbacks.clear();
    period_callbacks = 0;
    pcd_msp_inits = 0;
    SystemCoreClock = 16000000U;
    RCC->CR = 0x3;  // HSION | HSIRDY after reset
  }
  // The hooks capture locals of the test body by reference, so none may outlive the test.
  void TearDown() override { hardware = nullptr; }

  // Clock tree as SystemClock_Config leaves it: PLL from the crystal, /1 /4 /2.
  static void clocks_at_168mhz() {
    // M = 4, N = 168, P = 2, Q = 7, source HSE: 8 MHz / 4 x 168 / 2 = 168 MHz.
    RCC->PLLCFGR = 0x07402A04;
    // SWS = 2 reports the PLL as system clock; APB1 is divided by 4 to 42 MHz and APB2 by 2 to 84
    // MHz. SystemCoreClock is left at 16 MHz, so the serial and I2C figures come out right only if
    // the backend derives its bus clock from the registers.
    RCC->CFGR = (2U << 2) | (0x5U << 10) | (0x4U << 13);
  }
};

}  // namespace

extern "C" {
uint32_t HAL_GetTick(void) {
  // The hook runs before the tick is returned, so a wait that reads the tick finds the new
  // register state on its next look. It goes through unrecorded to keep the simulated hardware's
  // writes apart from the backend's own.
  if (hardware) WriteRecorder::unrecorded(hardware);
  if (!tick_frozen) ++fake_tick;
  return fake_tick;
}
// One tick more than asked, as in the HAL, where the extra tick guarantees the minimum wait. The
// hardware hook does not run here.
void HAL_Delay(uint32_t Delay) { fake_tick += Delay + 1; }
HAL_StatusTypeDef HAL_InitTick(uint32_t) {
  ++init_tick_calls;
  return HAL_OK;
}
void HAL_GPIO_EXTI_Callback(uint16_t pin) { exti_callbacks.push_back(pin); }
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef*) { ++period_callbacks; }
void HAL_PCD_MspInit(PCD_HandleTypeDef*) { ++pcd_msp_inits; }
}

// ---- clock tree ----

namespace {

// Oscillators lock when switched on (the crystal only if present); the
// switch status follows the switch.
void rcc_hardware(bool crystal) {
  uint32_t cr = RCC->CR;
  // The ready bit follows the enable bit both ways, so switching an oscillator off also clears its
  // ready flag.
  cr = (cr & bit(0)) ? cr | bit(1) : cr & ~bit(1);
  cr = ((cr & bit(16)) && crystal) ? cr | bit(17) : cr & ~bit(17);
  // Bit 22 selects the PLL source. Clear means the HSI, which needs no crystal; set means the HSE,
  // and without a crystal the PLL then never reports lock.
  const bool pll_input = !(RCC->PLLCFGR & bit(22)) || crystal;
  cr = ((cr & bit(24)) && pll_input) ? cr | bit(25) : cr & ~bit(25);
  RCC->CR = cr;
  // Copies SW (bits 0 and 1) into SWS (bits 2 and 3), which the backend polls to see that the
  // switch has taken place.
  RCC->CFGR = (RCC->CFGR & ~0xCU) | ((RCC->CFGR & 0x3U) << 2);
}

RCC_OscInitTypeDef board_oscillator() {
  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  // The VCO runs at 8 MHz / 4 x 168 = 336 MHz. Divided by 2 it gives the 168 MHz core clock, and
  // divided by 7 the 48 MHz that SDIO and USB need.
  osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSE, 4, 168, RCC_PLLP_DIV2, 7};
  return osc;
}

RCC_ClkInitTypeDef board_buses() {
  return {RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
          RCC_SYSCLKSOURCE_PLLCLK, RCC_SYSCLK_DIV1, RCC_HCLK_DIV4, RCC_HCLK_DIV2};
}

}  // namespace

TEST_F(ChipBackend, ClockTreeReaches168MHzWithBusFigures) {
  hardware = [] { rcc_hardware(true); };
  RCC_OscInitTypeDef osc = board_oscillator();
  RCC_ClkInitTypeDef clk = board_buses();
  ASSERT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  EXPECT_EQ(RCC->PLLCFGR, 0x07402A04U);  // M=4 N=168 P=2 (field 0) HSE Q=7
  // Must follow the oscillator call, because the PLL has to be locked before the system clock can
  // move to it. Five flash wait states go with 168 MHz.
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_5), HAL_OK);
  EXPECT_EQ(FLASH->ACR & 0x7, 5U);
  // The mask leaves out SWS, which the simulated hardware writes. The rest adds up as SW 2, PPRE1
  // 5 << 10 = 0x1400 and PPRE2 4 << 13 = 0x8000, giving 0x9402.
  EXPECT_EQ(RCC->CFGR & 0xFFF3U, 0x9402U);  // SW=PLL, HPRE /1, PPRE1 /4, PPRE2 /2
  EXPECT_EQ(SystemCoreClock, 168000000U);
  EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), 42000000U);
  EXPECT_EQ(HAL_RCC_GetPCLK2Freq(), 84000000U);
  EXPECT_EQ(init_tick_calls, 1);  // tick re-derived from the new core clock
}

// The PLL rate is read back from the register fields in 32-bit arithmetic:
// remainders of the M and P divisions and an input x N product above 2^32
// must come out as input / M * N / P with each division truncated.
TEST_F(ChipBackend, SystemClockReadBackFromPllFields) {
  struct Case {
    const char* what;
    uint32_t pllcfgr;  // M | N << 6 | (P / 2 - 1) << 16 | HSE << 22
    uint32_t hz;
  };
  // In the /3 case 8 MHz / 3 truncates to 2666666, x 200 = 533333200, / 6 = 88888866; multiplying
  // first would give 88888888. The x511 case has an intermediate product of 8176000000, which does
  // not fit in 32 bits although the result does.
  const Case cases[] = {
      {"board: HSE /4 x168 /2", 4U | 168U << 6 | 0U << 16 | 1U << 22, 168000000U},
      {"HSI /16 x336 /4", 16U | 336U << 6 | 1U << 16, 84000000U},
      {"HSE /3 truncates, then x200 /6", 3U | 200U << 6 | 2U << 16 | 1U << 22, 88888866U},
      {"HSI /1 x511 /2: product above 32 bits", 1U | 511U << 6 | 0U << 16, 4088000000U},
      {"HSE /7 x433 /8", 7U | 433U << 6 | 3U << 16 | 1U << 22, 61857135U},
      {"M 0 falls back to HSI", 0U | 168U << 6 | 1U << 22, 16000000U},
  };
  for (const Case& c : cases) {
    RCC->PLLCFGR = c.pllcfgr;
    RCC->CFGR = 2U << 2;  // SWS = PLL, all dividers /1
    EXPECT_EQ(HAL_RCC_GetSysClockFreq(), c.hz) << c.what;
    EXPECT_EQ(HAL_RCC_GetHCLKFreq(), c.hz) << c.what;
  }
}

TEST_F(ChipBackend, SilentCrystalTimesOutAndLeavesTheClockTreeAlone) {
  hardware = [] { rcc_hardware(false); };
  RCC_OscInitTypeDef osc = board_oscillator();
  RCC_ClkInitTypeDef clk = board_buses();
  const uint32_t start = fake_tick;
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_TIMEOUT);
  // The wait has to last the whole start-up time. The upper limit allows a few extra tick reads
  // and shows that no second wait, such as one for the PLL, follows.
  EXPECT_GE(fake_tick - start, HSE_STARTUP_TIMEOUT);
  EXPECT_LE(fake_tick - start, HSE_STARTUP_TIMEOUT + 3);
  // With the PLL not ready the switch is refused before a divider is written. Otherwise the buses
  // would slow down while the core stayed on the HSI.
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_5), HAL_ERROR);
  EXPECT_EQ(SystemCoreClock, 16000000U);
  EXPECT_EQ(RCC->CFGR, 0U) << "dividers untouched, buses stay at 16 MHz";
  EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), 16000000U);
  // The core clock did not change, so the tick needs no new set-up.
  EXPECT_EQ(init_tick_calls, 0);
}

TEST_F(ChipBackend, ClockGatesSetAndClearTheirBit) {
  // Each gate constant has to carry both the enable register and the bit: the three used here lie
  // in three different registers.
  Platform_RCC_ClockEnable(RCC_GATE_TIM10);
  Platform_RCC_ClockEnable(RCC_GATE_I2C1);
  Platform_RCC_ClockEnable(RCC_GATE_OTGFS);
  EXPECT_EQ(RCC->APB2ENR, bit(17));
  EXPECT_EQ(RCC->APB1ENR, bit(21));
  EXPECT_EQ(RCC->AHB2ENR, bit(7));
  EXPECT_TRUE(Platform_RCC_IsClockEnabled(RCC_GATE_I2C1));
  Platform_RCC_ClockDisable(RCC_GATE_I2C1);
  EXPECT_EQ(RCC->APB1ENR, 0U);
}

// ---- GPIO and EXTI ----

TEST_F(ChipBackend, PinModesLandInTheirFields) {
  GPIO_InitTypeDef edge{GPIO_PIN_2, GPIO_MODE_IT_RISING_FALLING, GPIO_NOPULL, 0, 0};
  HAL_GPIO_Init(GPIOB, &edge);
  EXPECT_EQ((SYSCFG->EXTICR[0] >> 8) & 0xF, 1U) << "line 2 routed to port B";
  EXPECT_EQ(EXTI->IMR & bit(2), bit(2));
  EXPECT_EQ(EXTI->RTSR & bit(2), bit(2));
  EXPECT_EQ(EXTI->FTSR & bit(2), bit(2));
  EXPECT_EQ((GPIOB->MODER >> 4) & 3, 0U);

  GPIO_InitTypeDef i2c_pins{GPIO_PIN_6 | GPIO_PIN_7, GPIO_MODE_AF_OD, GPIO_PULLUP, GPIO_SPEED_FREQ_VERY_HIGH,
                            GPIO_AF4_I2C1};
  HAL_GPIO_Init(GPIOB, &i2c_pins);
  // AFR also takes four bits per pin: PB6 and PB7 fill bits 24 to 31, with function 4 in each.
  // MODER, PUPDR and OSPEEDR below take two bits per pin, so the same pair starts at bit 12; 0xA
  // is binary 10 10, alternate function on both.
  EXPECT_EQ(GPIOB->AFR[0] >> 24, 0x44U);
  EXPECT_EQ(GPIOB->OTYPER, bit(6) | bit(7));
  EXPECT_EQ((GPIOB->MODER >> 12) & 0xF, 0xAU);
  EXPECT_EQ((GPIOB->PUPDR >> 12) & 0xF, 0x5U);
  EXPECT_EQ((GPIOB->OSPEEDR >> 12) & 0xF, 0xFU);

  GPIO_InitTypeDef led{GPIO_PIN_4, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
  HAL_GPIO_Init(GPIOD, &led);
  EXPECT_EQ(GPIOD->MODER, 1U << 8);

  // Mixes an interrupt pin with one half of the I2C pair, to show that the interrupt line is
  // released and that the neighbouring pin in the same registers is left as it was.
  HAL_GPIO_DeInit(GPIOB, GPIO_PIN_2 | GPIO_PIN_6);
  EXPECT_EQ(EXTI->IMR & bit(2), 0U);
  EXPECT_EQ(GPIOB->AFR[0] >> 24, 0x40U) << "PB7 keeps its function";
  EXPECT_EQ(GPIOB->OTYPER, bit(7));
}

TEST_F(ChipBackend, DeInitLeavesALineRoutedToAnotherPort) {
  GPIO_InitTypeDef edge{GPIO_PIN_2, GPIO_MODE_IT_FALLING, GPIO_NOPULL, 0, 0};
  HAL_GPIO_Init(GPIOB, &edge);
  HAL_GPIO_DeInit(GPIOA, GPIO_PIN_2);
  EXPECT_EQ(EXTI->IMR & bit(2), bit(2));
  EXPECT_EQ(EXTI->FTSR & bit(2), bit(2));
}

TEST_F(ChipBackend, PinWritesUseTheSetResetRegister) {
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5, GPIO_PIN_SET);
  EXPECT_EQ(GPIOA->BSRR, bit(5));
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5 | GPIO_PIN_6, GPIO_PIN_RESET);
  // The upper half of BSRR resets: pins 5 and 6 become bits 21 and 22. Bit 5 from the first write
  // is gone, which shows a plain store and no read-modify-write; other pins of the port cannot be
  // disturbed by an interrupt in between.
  EXPECT_EQ(GPIOA->BSRR, bit(21) | bit(22));
  GPIOD->IDR = bit(8);
  EXPECT_EQ(HAL_GPIO_ReadPin(GPIOD, GPIO_PIN_8), GPIO_PIN_SET);
  EXPECT_EQ(HAL_GPIO_ReadPin(GPIOD, GPIO_PIN_9), GPIO_PIN_RESET);
}

TEST_F(ChipBackend, ExtiDispatchCallsBackOnlyForAPendingLine) {
  EXTI->PR = bit(7);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_7);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_8);
  EXPECT_EQ(exti_callbacks, std::vector<uint16_t>{GPIO_PIN_7});
  // On the chip a 1 written to PR clears the flag, but plain memory keeps the 1. Writing back just
  // this bit matters, since a 1 in another position would lose that line's pending event.
  EXPECT_EQ(EXTI->PR, bit(7)) << "cleared by writing its 1 back";
}

// ---- timers ----

TEST_F(ChipBackend, PwmChannelAndTimeBaseRegisters) {
  TIM_HandleTypeDef pwm{};
  pwm.Instance = TIM3;
  pwm.Init = {0, TIM_COUNTERMODE_UP, 0xFFFF, TIM_CLOCKDIVISION_DIV1, 0, TIM_AUTORELOAD_PRELOAD_DISABLE};
  ASSERT_EQ(HAL_TIM_PWM_Init(&pwm), HAL_OK);
  TIM_OC_InitTypeDef oc{TIM_OCMODE_PWM1, 1234, TIM_OCPOLARITY_HIGH, 0, TIM_OCFAST_DISABLE, 0, 0};
  ASSERT_EQ(HAL_TIM_PWM_ConfigChannel(&pwm, &oc, TIM_CHANNEL_1), HAL_OK);
  EXPECT_EQ(TIM3->ARR, 0xFFFFU);
  EXPECT_EQ(TIM3->PSC, 0U);
  EXPECT_EQ(TIM3->EGR, 1U) << "update event loads prescaler and period";
  // PWM mode 1 is 110 in bits 4 to 6, or 0x60; the preload enable in bit 3 adds 0x08.
  EXPECT_EQ(TIM3->CCMR1, 0x68U) << "OC1M = PWM mode 1, OC1PE";
  EXPECT_EQ(TIM3->CCR1, 1234U);
  EXPECT_EQ(TIM3->CCER, 0U) << "channel off until started";
  EXPECT_EQ(TIM3->CR1 & 1, 0U);
  ASSERT_EQ(HAL_TIM_PWM_Start(&pwm, TIM_CHANNEL_1), HAL_OK);
  // Starting needs both the channel output in CCER and the counter in CR1; configuring the channel
  // sets neither.
  EXPECT_EQ(TIM3->CCER, 1U);
  EXPECT_EQ(TIM3->CR1 & 1, 1U);

  TIM_HandleTypeDef sample{};
  sample.Instance = TIM10;
  // Both registers hold the count minus one: at the board's 168 MHz timer clock, 168 MHz / 16800 =
  // 10 kHz, and 1000 of those steps make 100 ms.
  sample.Init = {16799, TIM_COUNTERMODE_UP, 999, TIM_CLOCKDIVISION_DIV1, 0, TIM_AUTORELOAD_PRELOAD_ENABLE};
  ASSERT_EQ(HAL_TIM_Base_Init(&sample), HAL_OK);
  EXPECT_EQ(TIM10->PSC, 16799U);
  EXPECT_EQ(TIM10->ARR, 999U);
  // Whole-register comparison: the counter must not run, and no interrupt may be enabled, before
  // Base_Start_IT is called.
  EXPECT_EQ(TIM10->CR1, bit(7)) << "ARPE set, counter stopped";
  EXPECT_EQ(TIM10->DIER, 0U);
}

TEST_F(ChipBackend, UpdateInterruptNeedsFlagAndEnable) {
  TIM_HandleTypeDef sample{};
  sample.Instance = TIM10;
  TIM10->SR = 1;
  HAL_TIM_IRQHandler(&sample);
  // The flag is left set here, and the same flag produces the callback once the interrupt is
  // enabled.
  EXPECT_EQ(period_callbacks, 0) << "update interrupt not enabled in the timer";
  __HAL_TIM_ENABLE_IT(&sample, TIM_IT_UPDATE);
  HAL_TIM_IRQHandler(&sample);
  EXPECT_EQ(period_callbacks, 1);
  EXPECT_EQ(TIM10->SR & 1, 0U);
  // The previous call cleared the flag, so a further interrupt without a new update event must not
  // count a second period.
  HAL_TIM_IRQHandler(&sample);
  EXPECT_EQ(period_callbacks, 1);
  ASSERT_EQ(HAL_TIM_Base_Start_IT(&sample), HAL_OK);
  EXPECT_EQ(TIM10->CR1 & 1, 1U);
}

// ---- serial port ----

TEST_F(ChipBackend, UartDividerFromPclk1) {
  clocks_at_168mhz();
  UART_HandleTypeDef uart{};
  uart.Instance = USART2;
  uart.Init = {115200, UART_WORDLENGTH_8B, UART_STOPBITS_1, UART_PARITY_NONE, UART_MODE_TX_RX, UART_HWCONTROL_NONE,
               UART_OVERSAMPLING_16};
  ASSERT_EQ(HAL_UART_Init(&uart), HAL_OK);
  // The exact quotient in sixteenths is 364.58, and rounding to nearest gives 365 = 0x16D.
  // Truncation would give 0x16C and a larger baud rate error.
  EXPECT_EQ(USART2->BRR, 0x16DU);  // 42 MHz / 115200 = 22 + 13/16
  // Bits 13, 3 and 2 enable the USART, its transmitter and its receiver. No interrupt enable may
  // be set.
  EXPECT_EQ(USART2->CR1, bit(13) | bit(3) | bit(2));
  EXPECT_EQ(USART2->CR2, 0U);
}

// ---- I2C ----

namespace {

// An I2C slave as the master sees it through SR1, one step per wait.
struct I2cSlave {
  enum class State { Idle, Started, Addressed, Data } state = State::Idle;
  bool present = true;
  uint32_t address_answer = bit(1);  // ADDR; or AF, ARLO, BERR
  bool stuck_after_address = false;  // then neither TXE nor BTF comes
  std::vector<uint8_t> bytes;

  void step() {
    I2C_TypeDef* i2c = I2C1;
    if (!present) return;
    switch (state) {
      case State::Idle:
        // Bit 8 is START. The controller clears it once the condition is on the bus and then
        // raises SB.
        if (i2c->CR1 & bit(8)) {
          i2c->CR1 = i2c->CR1 & ~bit(8);
          i2c->SR1 = bit(0);  // SB
          state = State::Started;
        }
        break;
      case State::Started:
        // After SB the backend writes the address byte, with the direction in bit 0, so the first
        // recorded byte is the shifted address.
        bytes.push_back(static_cast<uint8_t>(i2c->DR));
        i2c->SR1 = address_answer;
        // After an error flag the slave goes back to Idle and would answer a new START.
        state = address_answer == bit(1) ? State::Addressed : State::Idle;
        break;
      case State::Addressed:
        // SR1 keeps showing ADDR, so the backend's wait for TXE has to run into its timeout.
        if (stuck_after_address) break;
        // The data register is empty but no byte has been written since the address, so nothing is
        // recorded in this step.
        i2c->SR1 = bit(7);  // TXE
        state = State::Data;
        break;
      case State::Data:
        bytes.push_back(static_cast<uint8_t>(i2c->DR));
        i2c->SR1 = bit(7) | bit(2);  // TXE, BTF
        break;
    }
  }
};

I2C_HandleTypeDef display_bus() {
  I2C_HandleTypeDef h{};
  h.Instance = I2C1;
  h.Init.ClockSpeed = 100000;
  h.Init.DutyCycle = I2C_DUTYCYCLE_2;
  h.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
  return h;
}

}  // namespace

TEST_F(ChipBackend, I2cTimingFor100kHzFrom42MHz) {
  clocks_at_168mhz();
  I2C_HandleTypeDef h = display_bus();
  ASSERT_EQ(HAL_I2C_Init(&h), HAL_OK);
  // CR2 takes the APB1 clock in MHz. CCR is 42 MHz / (2 x 100 kHz) = 210, and TRISE is the 1000 ns
  // rise time in 42 MHz cycles plus one, 43.
  EXPECT_EQ(I2C1->CR2 & 0x3F, 42U);
  EXPECT_EQ(I2C1->CCR, 210U);
  EXPECT_EQ(I2C1->TRISE, 43U);
  EXPECT_EQ(I2C1->CR1 & 1, 1U);
  EXPECT_EQ(h.State, HAL_I2C_STATE_READY);
}

TEST_F(ChipBackend, I2cInitRefusesATooSlowBus) {
  // Standard mode needs at least 2 MHz on APB1.
  RCC->CFGR = 0x7U << 10;  // 16 MHz / 16 = 1 MHz on APB1
  I2C_HandleTypeDef h = display_bus();
  EXPECT_EQ(HAL_I2C_Init(&h), HAL_ERROR);
}

TEST_F(ChipBackend, I2cMemoryWriteSendsAddressRegisterAndData) {
  clocks_at_168mhz();
  I2C_HandleTypeDef h = display_bus();
  ASSERT_EQ(HAL_I2C_Init(&h), HAL_OK);
  I2cSlave slave;
  hardware = [&] { slave.step(); };
  uint8_t data[] = {0xAE, 0x20, 0x00};
  EXPECT_EQ(HAL_I2C_Mem_Write(&h, 0x3C << 1, 0x00, I2C_MEMADD_SIZE_8BIT, data, 3, HAL_MAX_DELAY), HAL_OK);
  // The seven-bit address 0x3C is shifted to 0x78 by the caller; the register address 0x00
  // follows, and then the three data bytes.
  EXPECT_EQ(slave.bytes, (std::vector<uint8_t>{0x78, 0x00, 0xAE, 0x20, 0x00}));
  EXPECT_TRUE(I2C1->CR1 & bit(9)) << "STOP";
  EXPECT_EQ(h.State, HAL_I2C_STATE_READY);
  EXPECT_EQ(h.ErrorCode, HAL_I2C_ERROR_NONE);
}

TEST_F(ChipBackend, I2cFailuresEndQuicklyAndReleaseTheBus) {
  clocks_at_168mhz();
  struct Case {
    const char* what;
    bool present;
    uint32_t address_answer;
    bool frozen_tick;
    HAL_StatusTypeDef result;
    uint32_t error;
    bool stop;  // the master puts a STOP on the bus
  };
  // A master that lost arbitration no longer owns the bus and must not send a STOP; in the other
  // cases it must. The last case stops the tick, so the wait needs a limit that does not depend on
  // time.
  const Case cases[] = {
      {"no acknowledge", true, bit(10), false, HAL_ERROR, HAL_I2C_ERROR_AF, true},
      {"arbitration lost", true, bit(9), false, HAL_ERROR, HAL_I2C_ERROR_ARLO, false},
      {"bus error", true, bit(8), false, HAL_ERROR, HAL_I2C_ERROR_BERR, true},
      {"silent bus", false, bit(1), false, HAL_TIMEOUT, HAL_I2C_ERROR_TIMEOUT, true},
      {"silent bus, tick stopped", false, bit(1), true, HAL_TIMEOUT, HAL_I2C_ERROR_TIMEOUT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Registers are plain memory and keep the previous case's flags, so they are cleared before
    // the controller is set up again.
    std::memset(I2C1, 0, sizeof(I2C_TypeDef));
    I2C_HandleTypeDef h = display_bus();
    ASSERT_EQ(HAL_I2C_Init(&h), HAL_OK);
    I2cSlave slave;
    slave.present = c.present;
    slave.address_answer = c.address_answer;
    hardware = [&] { slave.step(); };
    tick_frozen = c.frozen_tick;
    uint8_t byte = 0xAF;
    const uint32_t start = fake_tick;
    EXPECT_EQ(HAL_I2C_Mem_Write(&h, 0x78, 0x00, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY), c.result);
    // Each tick read counts a millisecond here: busy check, then a 2 ms wait.
    EXPECT_LE(fake_tick - start, 6U) << "gives up within a few ms despite HAL_MAX_DELAY";
    EXPECT_EQ(h.ErrorCode, c.error);
    // The mask picks the error flag that this case raised. For the silent bus the answer is ADDR,
    // so the mask is zero and the check holds trivially.
    EXPECT_EQ(I2C1->SR1 & c.address_answer & (bit(8) | bit(9) | bit(10)), 0U) << "error flag cleared";
    EXPECT_EQ((I2C1->CR1 & bit(9)) != 0, c.stop) << "STOP";
    EXPECT_EQ(h.State, HAL_I2C_STATE_READY) << "the next transfer may try again";
    tick_frozen = false;
    // The chip would clear START and STOP by itself; plain memory does not. A START left over from
    // the silent bus would be taken by the fresh slave as a new one.
    I2C1->CR1 = I2C1->CR1 & ~(bit(8) | bit(9));  // the bus recovered

    slave = I2cSlave{};
    // Repeats a transfer on the same handle, without a new HAL_I2C_Init, to show that the failure
    // left neither a state nor an error code behind.
    EXPECT_EQ(HAL_I2C_Mem_Write(&h, 0x78, 0x40, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY), HAL_OK);
    EXPECT_EQ(h.ErrorCode, HAL_I2C_ERROR_NONE);
  }
}

namespace {

// The display bus at pin level for the bus recovery: PB6 (SCL) and PB7 (SDA)
// pulled up, driven by the I2C controller in their alternate function or by
// the GPIO outputs, and a device that holds SDA low until it has seen
// `release_after` clock pulses. The controller's BUSY follows the lines.
struct StuckBus {
  bool holding = false;
  int release_after = 0;  // < 0: never lets go
  int pulses = 0;
  bool scl = true, sda = true;
  std::vector<std::pair<bool, bool>> levels;  // (SCL, SDA) after each change while driven by hand
  int controller_resets = 0;
};
StuckBus stuck_bus;

// Mode 01 is general purpose output; in any other mode the pin counts here as not driven by hand.
bool output_mode(int pin) { return ((GPIOB->MODER >> (2 * pin)) & 3) == 1; }

void update_lines() {
  StuckBus& b = stuck_bus;
  // In the alternate function SCL is taken as pulled up, so it reads high unless the GPIO output
  // holds it low.
  const bool scl = !output_mode(6) || (GPIOB->ODR & bit(6));
  // Clock pulses with SDA released by the master (the STOP's clock is none).
  if (scl && !b.scl && b.holding && output_mode(6) && (GPIOB->ODR & bit(7))) {
    // Counts rising edges. With release_after = 9 the device lets go on the ninth, and SDA rises
    // in this same update because the line below reads the new `holding`.
    ++b.pulses;
    if (b.release_after >= 0 && b.pulses >= b.release_after) b.holding = false;
  }
  // Open-drain behaviour: one side pulling is enough to hold SDA low, and it goes high when both
  // have let go.
  const bool sda = !b.holding && (!output_mode(7) || (GPIOB->ODR & bit(7)));
  if ((scl != b.scl || sda != b.sda) && (output_mode(6) || output_mode(7))) b.levels.emplace_back(scl, sda);
  b.scl = scl;
  b.sda = sda;
  // The backend can observe the device through IDR, which is how it can tell when SDA is free.
  GPIOB->IDR = (scl ? bit(6) : 0) | (sda ? bit(7) : 0);
  // The controller sees the bus busy while a line is low; it looks only
  // when enabled.
  const bool enabled = I2C1->CR1 & bit(0);
  // Bit 1 is BUSY. It is worked out from the lines each time, so it stays set after a reset of the
  // controller if the device is still holding SDA.
  I2C1->SR2 = (enabled && (!scl || !sda)) ? bit(1) : 0;
}

// Runs after a recorded register write and supplies the side effects that plain memory lacks. The
// recovery toggles pins between tick reads, so reacting in the tick hook alone would miss clock
// pulses.
void stuck_bus_reacts(const WriteRecorder::Write& w) {
  const uintptr_t gpiob = reinterpret_cast<uintptr_t>(GPIOB) - reinterpret_cast<uintptr_t>(platform_fake_periph);
  const uintptr_t i2c1 = reinterpret_cast<uintptr_t>(I2C1) - reinterpret_cast<uintptr_t>(platform_fake_periph);
  if (w.offset == gpiob + 0x18) {  // BSRR sets and resets ODR bits
    // The low half of the value sets bits and the high half resets them: writing bit 22 clears ODR
    // bit 6 and pulls SCL low, provided the pin is in output mode.
    GPIOB->ODR = (GPIOB->ODR | (w.value & 0xFFFF)) & ~(w.value >> 16);
  } else if (w.offset == i2c1 && (w.value & bit(15))) {  // SWRST clears the controller
    ++stuck_bus.controller_resets;
    // The reset wipes the timing registers too, so CCR and TRISE must be programmed again before
    // the bus can be used. SWRST itself stays set until software clears it.
    std::memset(I2C1, 0, sizeof(I2C_TypeDef));
    I2C1->CR1 = bit(15);
  }
  update_lines();
}

}  // namespace

TEST_F(ChipBackend, I2cBusLeftBusyIsRecoveredByTheNextTransfer) {
  clocks_at_168mhz();
  struct Case {
    const char* what;
    int release_after;
    HAL_StatusTypeDef second;
    int pulses;
  };
  // Nine clocks are enough for a device stuck in the middle of a byte: eight data bits and the
  // acknowledge. If SDA is still low after that, the transfer gives up with HAL_BUSY.
  const Case cases[] = {
      {"device lets go after one pulse", 1, HAL_OK, 1},
      {"device lets go after nine pulses", 9, HAL_OK, 9},
      {"SDA stuck low for good", -1, HAL_BUSY, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GPIO_InitTypeDef pins{GPIO_PIN_6 | GPIO_PIN_7, GPIO_MODE_AF_OD, GPIO_PULLUP, GPIO_SPEED_FREQ_VERY_HIGH,
                          GPIO_AF4_I2C1};
    HAL_GPIO_Init(GPIOB, &pins);
    I2C_HandleTypeDef h = display_bus();
    ASSERT_EQ(HAL_I2C_Init(&h), HAL_OK);
    stuck_bus = StuckBus{};
    stuck_bus.release_after = c.release_after;
    WriteRecorder writes(platform_fake_periph, sizeof platform_fake_periph, &stuck_bus_reacts);

    // The device acknowledges its address, then holds SDA low: the transfer
    // times out and its STOP cannot get onto the bus.
    I2cSlave slave;
    slave.stuck_after_address = true;
    // While the device holds SDA the slave does not step, so it cannot see a START. It starts
    // holding as soon as it has acknowledged its address in the first transfer, and the lines are
    // updated last so that BUSY reflects this at once.
    hardware = [&] {
      if (!stuck_bus.holding) slave.step();
      if (slave.stuck_after_address && slave.state == I2cSlave::State::Addressed) stuck_bus.holding = true;
      update_lines();
    };
    uint8_t byte = 0xAF;
    EXPECT_EQ(HAL_I2C_Mem_Write(&h, 0x78, 0x00, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY), HAL_TIMEOUT);
    EXPECT_TRUE(I2C1->SR2 & bit(1)) << "bus left busy";

    // Replaces the slave but not stuck_bus: the bus is still held, and this transfer has to find
    // it busy and clear it before it can send.
    slave = I2cSlave{};
    const HAL_StatusTypeDef second = HAL_I2C_Mem_Write(&h, 0x78, 0x40, I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY);
    // The hook refers to this iteration's locals, so it must go before they are destroyed and the
    // next case calls the backend.
    hardware = nullptr;
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(stuck_bus.pulses, c.pulses);
    // One reset even when SDA never comes free: the recovery is tried once per transfer and not
    // repeated.
    EXPECT_EQ(stuck_bus.controller_resets, 1);
    // STOP by hand at the end: SDA rises while SCL is high.
    const auto& lv = stuck_bus.levels;
    ASSERT_GE(lv.size(), 2U);
    // If the device never lets go, SDA cannot rise and there is no STOP edge to look for.
    if (c.release_after >= 0) {
      EXPECT_EQ(lv[lv.size() - 2], std::make_pair(true, false));
      EXPECT_EQ(lv.back(), std::make_pair(true, true));
    }
    EXPECT_EQ((GPIOB->MODER >> 12) & 0xF, 0xAU) << "pins back in their alternate function";
    EXPECT_EQ(I2C1->CCR, 210U) << "controller set up again after its reset";
    EXPECT_EQ(I2C1->TRISE, 43U);
    EXPECT_TRUE(I2C1->CR1 & bit(0));
    if (c.second == HAL_OK) {
      EXPECT_EQ(slave.bytes, (std::vector<uint8_t>{0x78, 0x40, 0xAF}));
    } else {
      EXPECT_EQ(h.ErrorCode & HAL_I2C_ERROR_TIMEOUT, HAL_I2C_ERROR_TIMEOUT);
      // The slave saw no START, so nothing was sent on a bus that was still held.
      EXPECT_TRUE(slave.bytes.empty());
    }
    EXPECT_FALSE(writes.overflowed());
  }
}

// ---- SD card ----

namespace {

// A card (or an empty slot) answering commands as the SDIO controller shows them.
struct SdSlot {
  bool card = true;
  int busy_answers = 1;  // ACMD41 answers that still report power-up busy
  std::vector<uint32_t> commands;
  std::vector<uint32_t> args;

  void step() {
    SDIO_TypeDef* sd = SDIO;
    if (!(sd->CMD & bit(10))) return;  // CPSMEN: a command is waiting
    const uint32_t index = sd->CMD & 0x3F;
    // Clearing the enable bit marks the command as taken, so later tick reads do not answer it
    // again.
    sd->CMD = sd->CMD & ~bit(10);
    commands.push_back(index);
    args.push_back(static_cast<uint32_t>(sd->ARG));
    constexpr uint32_t CCRCFAIL = bit(0), CTIMEOUT = bit(2), CMDREND = bit(6), CMDSENT = bit(7);
    // CMD0 has no response. The controller reports it as sent even when the slot is empty, so a
    // missing card first shows at CMD8.
    if (index == 0) return poke(sd->STA, CMDSENT);
    if (!card) return poke(sd->STA, CTIMEOUT);
    poke(sd->RESPCMD, index);
    switch (index) {
      // CMD8 echoes the check pattern and voltage range of its argument, which identifies a
      // version 2 card.
      case 8: poke(sd->RESP1, 0x1AA); break;
      case 55: poke(sd->RESP1, 0x120); break;
      case 41:
        // The R3 response carries no command index; the controller shows 0x3F there, so the
        // backend must not compare it with 41.
        poke(sd->RESPCMD, 0x3F);
        // Bit 31 set means that power-up is finished, and bit 30 that the card is high capacity.
        // With busy_answers = 1 the first answer is busy and the second is ready.
        poke(sd->RESP1, busy_answers-- > 0 ? 0x00FF8000U : 0xC0FF8000U);
        return poke(sd->STA, CCRCFAIL);  // R3 has no CRC
      // The card's relative address is in the upper half, 0x1234.
      case 3: poke(sd->RESP1, 0x12340000U); break;
      case 9:  // CSD version 2, C_SIZE = 7567
        poke(sd->RESP1, 0x400E0032U);
        poke(sd->RESP2, 0x5B590000U);
        // The low 16 bits of C_SIZE are the upper half of this word: 0x1D8F = 7567.
        poke(sd->RESP3, 0x1D8F7F80U);
        break;
      default: poke(sd->RESP1, 0x900); break;
    }
    poke(sd->STA, CMDREND);
  }
};

SD_HandleTypeDef sd_handle() {
  SD_HandleTypeDef h{};
  h.Instance = SDIO;
  h.Init.BusWide = SDIO_BUS_WIDE_1B;
  h.Init.ClockDiv = SDIO_TRANSFER_CLK_DIV;
  return h;
}

}  // namespace

TEST_F(ChipBackend, SdCardIdentifiedThenOnTheFourBitBus) {
  SdSlot slot;
  hardware = [&] { slot.step(); };
  SD_HandleTypeDef h = sd_handle();
  ASSERT_EQ(HAL_SD_Init(&h), HAL_OK);
  // The pair 55, 41 appears twice because the first answer reports busy; CMD55 must precede each
  // ACMD41.
  EXPECT_EQ(slot.commands, (std::vector<uint32_t>{0, 8, 55, 41, 55, 41, 2, 3, 9, 7}));
  EXPECT_EQ(slot.args[1], 0x1AAU);
  EXPECT_EQ(slot.args[3] & bit(30), bit(30)) << "high capacity offered to a version 2 card";
  EXPECT_EQ(slot.args.back(), 0x12340000U) << "card selected by its address";
  EXPECT_EQ(h.SdCard.RelCardAdd, 0x1234U);
  // Capacity is (C_SIZE + 1) x 1024 blocks of 512 bytes, here 7749632 blocks or about 4 GB.
  EXPECT_EQ(h.SdCard.BlockNbr, 7568U * 1024U);
  EXPECT_EQ(SDIO->POWER & 3, 3U);
  EXPECT_EQ(SDIO->CLKCR & 0xFF, SDIO_INIT_CLK_DIV) << "identified at 400 kHz";

  ASSERT_EQ(HAL_SD_ConfigWideBusOperation(&h, SDIO_BUS_WIDE_4B), HAL_OK);
  EXPECT_EQ(slot.commands.back(), 6U);
  EXPECT_EQ(slot.args.back(), 2U);
  EXPECT_EQ((SDIO->CLKCR >> 11) & 3, 1U) << "WIDBUS 4 bits";
  // The controller divides by the field plus 2, so 0 means 48 MHz / 2 = 24 MHz.
  EXPECT_EQ(SDIO->CLKCR & 0xFF, 0U) << "transfer clock 48 MHz / 2";
  EXPECT_TRUE(SDIO->CLKCR & bit(8));
}

TEST_F(ChipBackend, EmptySlotFailsBothSetUpCalls) {
  SdSlot slot;
  slot.card = false;
  hardware = [&] { slot.step(); };
  SD_HandleTypeDef h = sd_handle();
  const uint32_t start = fake_tick;
  EXPECT_EQ(HAL_SD_Init(&h), HAL_ERROR);
  EXPECT_LE(fake_tick - start, 30U);
  EXPECT_EQ(HAL_SD_ConfigWideBusOperation(&h, SDIO_BUS_WIDE_4B), HAL_ERROR);
  // No answer to CMD8 could still mean a version 1 card, so CMD55 is tried before giving up. The
  // wide-bus call adds no command, as there is no selected card to address.
  EXPECT_EQ(slot.commands, (std::vector<uint32_t>{0, 8, 55}));
}

TEST_F(ChipBackend, SdInterfaceThatNeverAnswersEndsInAnError) {
  // No hook is installed, so not even CMD0 is reported as sent, and the wait for it has to end by
  // itself.
  SD_HandleTypeDef h = sd_handle();
  EXPECT_EQ(HAL_SD_Init(&h), HAL_ERROR);
  EXPECT_EQ(h.State, HAL_SD_STATE_ERROR);
}

// ---- USB device core ----

namespace {

// Takes byte offsets from the start of the core: 0x08 to 0x38 are global registers, and 0x800
// upwards the device registers.
volatile uint32_t& usb_reg(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t*>(reinterpret_cast<uintptr_t>(USB_OTG_FS) + offset);
}

PCD_HandleTypeDef usb_handle() {
  PCD_HandleTypeDef h{};
  h.Instance = USB_OTG_FS;
  h.Init.dev_endpoints = 4;
  h.Init.speed = PCD_SPEED_FULL;
  h.Init.phy_itface = PCD_PHY_EMBEDDED;
  return h;
}

}  // namespace

TEST_F(ChipBackend, UsbCoreComesUpSoftDisconnected) {
  hardware = [] {
    // Core idle; reset and FIFO flushes complete at once.
    usb_reg(0x10) = (usb_reg(0x10) & ~(bit(0) | bit(4) | bit(5))) | bit(31);
  };
  PCD_HandleTypeDef h = usb_handle();
  ASSERT_EQ(HAL_PCD_Init(&h), HAL_OK);
  // With soft disconnect set the pull-up on D+ stays off, so a host cannot detect the device until
  // it is started.
  EXPECT_TRUE(usb_reg(0x804) & bit(1)) << "DCTL.SDIS";
  EXPECT_EQ(usb_reg(0x800) & 3, 3U) << "full speed, internal PHY";
  EXPECT_EQ(usb_reg(0x0C) & (bit(30) | bit(6)), bit(30) | bit(6)) << "forced device mode, FS PHY";
  EXPECT_EQ(usb_reg(0x38) & (bit(16) | bit(21)), bit(16) | bit(21)) << "transceiver on, no VBUS sensing";
  EXPECT_EQ(usb_reg(0x08) & 1, 0U) << "global interrupt off";
  // The handle is no longer in its reset state, so this second call must not repeat the MSP
  // set-up, which covers pins and clocks.
  ASSERT_EQ(HAL_PCD_Init(&h), HAL_OK);
  EXPECT_EQ(pcd_msp_inits, 1) << "low-level set-up on the first initialisation only";
}

TEST_F(ChipBackend, UsbCoreThatNeverGoesIdleFailsButStaysDisconnected) {
  // Without a hook the AHB idle bit stays 0. The soft disconnect must therefore be in place on the
  // failing path as well.
  PCD_HandleTypeDef h = usb_handle();
  EXPECT_EQ(HAL_PCD_Init(&h), HAL_ERROR);
  EXPECT_TRUE(usb_reg(0x804) & bit(1));
}

TEST_F(ChipBackend, UsbStaysSoftDisconnectedAcrossTheCoreReset) {
  // The core reset completes at once and, as on the chip, clears DCTL.
  WriteRecorder writes(platform_fake_ahb2, sizeof platform_fake_ahb2, [](const WriteRecorder::Write& w) {
    // The reset is completed at the write itself and not at the next tick read, so DCTL is lost
    // exactly where the chip would lose it. The backend has to set the soft disconnect again
    // afterwards.
    if (w.offset == 0x10 && (w.value & bit(0))) {
      usb_reg(0x10) = (w.value & ~bit(0)) | bit(31);
      usb_reg(0x804) = 0;
    }
  });
  WriteRecorder::unrecorded([] { usb_reg(0x10) = bit(31); });  // AHB idle
  PCD_HandleTypeDef h = usb_handle();
  // Makes the backend switch on VBUS sensing as well, so that both checks in the loop below have a
  // write to look at.
  h.Init.vbus_sensing_enable = ENABLE;
  hardware = [] { usb_reg(0x10) = usb_reg(0x10) & ~(bit(4) | bit(5)); };  // FIFO flushes done
  ASSERT_EQ(HAL_PCD_Init(&h), HAL_OK);
  ASSERT_FALSE(writes.overflowed());

  // From the reset on, DCTL as the writes leave it whenever the transceiver
  // or VBUS sensing is switched.
  bool reset_seen = false, disconnected = false, transceiver_on = false, vbus_sensing = false;
  // Replays the recorded writes in order, because the final register values would not show a short
  // moment with the pull-up on.
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const WriteRecorder::Write& w = writes[i];
    if (w.offset == 0x10 && (w.value & bit(0))) {
      reset_seen = true;
      // The reset has cleared DCTL, so an earlier disconnect no longer counts.
      disconnected = false;
    } else if (w.offset == 0x804) {
      disconnected = (w.value & bit(1)) != 0;
    } else if (w.offset == 0x38 && reset_seen) {
      if ((w.value & bit(16)) && !transceiver_on) {
        transceiver_on = true;
        EXPECT_TRUE(disconnected) << "transceiver powered (write " << i << ") while the pull-up may be on";
      }
      if ((w.value & bit(19)) && !vbus_sensing) {
        vbus_sensing = true;
        EXPECT_TRUE(disconnected) << "VBUS sensing on (write " << i << ") while the pull-up may be on";
      }
    }
  }
  // Without this the loop could pass simply because one of the writes never occurred.
  EXPECT_TRUE(reset_seen && transceiver_on && vbus_sensing);
  EXPECT_TRUE(usb_reg(0x804) & bit(1));
}
