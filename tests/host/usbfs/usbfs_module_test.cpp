// The linkable USB module: its set-up and tear-down on the twin.
#include <gtest/gtest.h>

#include "twin/core.h"
#include "twin/gpio.h"
#include "twin/peripherals.h"
#include "twin/rcc.h"
#include "usb_otg.h"

namespace {

// Raised by Error_Handler at the end of the file, and cleared for each test.
unsigned errors = 0;

struct PinSnapshot {
  twin::gpio::Mode mode;
  std::uint8_t pull, speed, af;
  // The defaulted comparison covers all four fields, so a field added later is compared too.
  bool operator==(const PinSnapshot&) const = default;
};

PinSnapshot snap(int pin) {
  const twin::gpio::Pin p = twin::gpio::pin(GPIOA, pin);
  return {p.mode, p.pull, p.speed, p.af};
}

class UsbModule : public ::testing::Test {
 protected:
  void SetUp() override {
    twin::reset();
    errors = 0;
    // Taken straight after the reset, before any set-up code can touch the pins; later checks use
    // these as the reset state.
    for (int i = 0; i < 3; ++i) reset_pins[i] = snap(kPins[i]);
    HAL_Init();
    __HAL_RCC_SYSCFG_CLK_ENABLE();  // as HAL_MspInit of the linking program leaves it
  }
  static constexpr int kPins[3] = {9, 11, 12};
  PinSnapshot reset_pins[3];
};

TEST_F(UsbModule, InitClaimsPinsAndClocksAndLeavesTheDeviceDisconnected) {
  MX_USB_OTG_FS_PCD_Init();
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(hpcd_USB_OTG_FS.State, HAL_PCD_STATE_READY);
  // PA9 is a plain input, so its speed and alternate function must still hold their reset values.
  EXPECT_EQ(snap(9), (PinSnapshot{twin::gpio::Mode::Input, GPIO_NOPULL, reset_pins[0].speed, reset_pins[0].af}));
  for (int pin : {11, 12}) {
    EXPECT_EQ(snap(pin),
              (PinSnapshot{twin::gpio::Mode::Alternate, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH, GPIO_AF10_OTG_FS}))
        << pin;
  }
  for (uint32_t gate : {RCC_GATE_GPIOA, RCC_GATE_OTGFS, RCC_GATE_SYSCFG}) {
    EXPECT_TRUE(twin::rcc::gate_enabled(gate)) << gate;
  }
  EXPECT_TRUE(twin::usb::model().core_initialised);
  // An initialised core is not yet visible to the host; the set-up must stop short of connecting.
  EXPECT_FALSE(twin::usb::host_sees_device());
}

TEST_F(UsbModule, DeInitReturnsPinsToResetAndStopsOnlyTheUsbClock) {
  MX_USB_OTG_FS_PCD_Init();
  ASSERT_EQ(HAL_PCD_DeInit(&hpcd_USB_OTG_FS), HAL_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(snap(kPins[i]), reset_pins[i]) << "PA" << kPins[i];
  }
  EXPECT_FALSE(twin::rcc::gate_enabled(RCC_GATE_OTGFS));
  // Other code may rely on the SYSCFG and GPIOA clocks, so the tear-down must leave them running.
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_SYSCFG));
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_GPIOA));
  EXPECT_FALSE(twin::usb::model().core_initialised);
  EXPECT_EQ(errors, 0u);

  // The handle is back in its reset state: a new set-up claims everything again.
  MX_USB_OTG_FS_PCD_Init();
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_OTGFS));
  EXPECT_EQ(snap(11).af, GPIO_AF10_OTG_FS);
}

TEST_F(UsbModule, LowLevelFunctionsIgnoreOtherInstances) {
  MX_USB_OTG_FS_PCD_Init();
  PinSnapshot before[3];
  for (int i = 0; i < 3; ++i) before[i] = snap(kPins[i]);

  // Only the instance differs from the module's own handle, and that is what the MSP functions
  // must check.
  PCD_HandleTypeDef other = {};
  other.Instance = USB_OTG_HS;
  HAL_PCD_MspDeInit(&other);
  EXPECT_TRUE(twin::rcc::gate_enabled(RCC_GATE_OTGFS));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(snap(kPins[i]), before[i]) << "PA" << kPins[i];

  // Starts again with the gates off; otherwise the clocks left on by the first half would hide a
  // wrong MspInit.
  twin::reset();
  HAL_PCD_MspInit(&other);
  EXPECT_FALSE(twin::rcc::gate_enabled(RCC_GATE_OTGFS));
  EXPECT_FALSE(twin::rcc::gate_enabled(RCC_GATE_GPIOA));
  EXPECT_EQ(snap(11), reset_pins[1]);
}

TEST_F(UsbModule, FailedCoreInitEntersErrorHandlerOnce) {
  // Must be armed before the set-up, whose core init then fails.
  twin::fail_call(twin::Call::PcdInit);
  MX_USB_OTG_FS_PCD_Init();
  EXPECT_EQ(errors, 1u);
  EXPECT_FALSE(twin::usb::model().core_initialised);
}

}  // namespace

// Returns to the caller instead of halting, so a test can go on and count the calls. It needs C
// linkage and a place outside the unnamed namespace to be found by the module.
extern "C" void Error_Handler(void) { ++errors; }
