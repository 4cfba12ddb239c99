// SD card, its DMA streams and the USB device of the open-loop program.
#include "board_fixture.h"
#include "setup_sequence.h"
#include "twin/gpio.h"
#include "twin/peripherals.h"
#include "twin/rcc.h"

namespace {

// The error handler returns in this build, so the SD step goes on to the wide-bus call after the
// failed initialisation. That is why an empty slot costs two errors and not one, and why USART2
// and USB are still set up afterwards.
TEST_F(Board, EmptySlotFailsBothSdCallsOnceEachAndStartUpGoesOn) {
  run_board_setup();  // the slot is empty after reset
  EXPECT_EQ(errorHandlerCalls, 2u);
  EXPECT_EQ(twin::call_count(twin::Call::SdInit), 1u);
  EXPECT_EQ(twin::call_count(twin::Call::SdWideBus), 1u);
  EXPECT_FALSE(twin::sd::model().card_selected);
  EXPECT_TRUE(twin::uart::model(2).enabled);  // later steps ran
  EXPECT_TRUE(twin::usb::model().core_initialised);
}

TEST_F(Board, CardIsIdentifiedAndLeftOnFourLinesAt24MHz) {
  twin::sd::insert_card(true);
  run_board_setup();
  EXPECT_EQ(errorHandlerCalls, 0u);
  const twin::sd::Model& sd = twin::sd::model();
  EXPECT_TRUE(sd.card_selected);
  EXPECT_EQ(sd.bus_width, 4u);
  // This is the 48 MHz SDIO clock divided by 2, not the slow clock used for identification.
  EXPECT_EQ(sd.clock_hz, 24000000u);
  EXPECT_EQ(sd.blocks_read, 0u);
  EXPECT_EQ(sd.blocks_written, 0u);
  EXPECT_EQ(hsd.State, HAL_SD_STATE_READY);
  // The links must hold in both directions: the SD handle finds its streams through hdmarx and
  // hdmatx, and a stream interrupt finds the SD handle again through Parent.
  EXPECT_EQ(hsd.hdmarx, &hdma_sdio_rx);
  EXPECT_EQ(hsd.hdmatx, &hdma_sdio_tx);
  EXPECT_EQ(hdma_sdio_rx.Parent, &hsd);
  EXPECT_EQ(hdma_sdio_tx.Parent, &hsd);
  for (int pin = 8; pin <= 12; ++pin) {
    EXPECT_EQ(twin::gpio::pin(GPIOC, pin).af, GPIO_AF12_SDIO) << pin;
  }
  EXPECT_EQ(twin::gpio::pin(GPIOD, 2).af, GPIO_AF12_SDIO);
}

TEST_F(Board, CardNeedsThe48MHzClock) {
  // The card is present, so the missing clock is what makes it fail: without the crystal the PLL
  // cannot lock, and the 48 MHz for the SDIO derives from it.
  twin::sd::insert_card(true);
  twin::rcc::set_crystal_fitted(false);
  run_board_setup();
  EXPECT_FALSE(twin::sd::model().card_selected);
  EXPECT_EQ(errorHandlerCalls, 4u);  // two clock calls, two SD calls
}

TEST_F(Board, SdStreamsConfiguredIdleWithTheirInterruptsAtZero) {
  twin::sd::insert_card(true);
  run_board_setup();
  struct Case {
    int stream;
    uint32_t direction;
    int irq;
  };
  for (const Case& c : {Case{3, DMA_PERIPH_TO_MEMORY, DMA2_Stream3_IRQn}, Case{6, DMA_MEMORY_TO_PERIPH, DMA2_Stream6_IRQn}}) {
    const twin::dma::Stream& s = twin::dma::stream(2, c.stream);
    ASSERT_TRUE(s.configured) << c.stream;
    EXPECT_EQ(s.init.Channel, DMA_CHANNEL_4);
    EXPECT_EQ(s.init.Direction, c.direction);
    // With peripheral flow control the SDIO, not the stream's item count, decides when a transfer
    // ends.
    EXPECT_EQ(s.init.Mode, DMA_PFCTRL);
    EXPECT_EQ(s.init.PeriphDataAlignment, DMA_PDATAALIGN_WORD);
    EXPECT_EQ(s.init.MemInc, DMA_MINC_ENABLE);
    EXPECT_EQ(s.init.FIFOMode, DMA_FIFOMODE_ENABLE);
    EXPECT_EQ(s.init.MemBurst, DMA_MBURST_INC4);
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(twin::nvic::enabled(c.irq));
    EXPECT_EQ(twin::nvic::priority(c.irq), 0);
  }
}

// The DMA controller's clock must be on before the SD set-up programs the
// streams; the start-up order provides it.
TEST_F(Board, StreamsProgrammedBeforeTheDmaClockAreLost) {
  twin::sd::insert_card(true);
  // These are the steps of run_board_setup in the same order, but without MX_DMA_Init ahead of the
  // SD step.
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_SDIO_SD_Init();
  EXPECT_FALSE(twin::dma::stream(2, 3).configured);
  EXPECT_FALSE(twin::dma::stream(2, 6).configured);
}

TEST_F(Board, DmaInitFailureInsideTheSdSetUpEntersErrorHandlerPerStream) {
  twin::sd::insert_card(true);
  // The failure applies to both DmaInit calls, one for each direction, hence two errors.
  twin::fail_call(twin::Call::DmaInit);
  run_board_setup();
  EXPECT_EQ(errorHandlerCalls, 2u);
  EXPECT_TRUE(twin::sd::model().card_selected);  // the card does not need the streams to start
}

TEST_F(Board, UsbCoreInitialisedButInvisibleToAHost) {
  run_board_setup();
  const twin::usb::Model& usb = twin::usb::model();
  EXPECT_TRUE(usb.core_initialised);
  EXPECT_TRUE(usb.device_mode);
  EXPECT_TRUE(usb.soft_disconnected);
  EXPECT_EQ(usb.endpoints, 4u);
  EXPECT_TRUE(usb.vbus_sensing);
  // Half a second of simulated time gives a host the chance to notice a device, so the check below
  // is not merely too early.
  twin::advance_by(500 * twin::kMs);
  EXPECT_FALSE(twin::usb::host_sees_device());
  EXPECT_FALSE(twin::nvic::enabled(OTG_FS_IRQn));
  EXPECT_FALSE(twin::nvic::enabled(SDIO_IRQn));
  EXPECT_EQ(twin::gpio::pin(GPIOA, 9).mode, twin::gpio::Mode::Input);
  EXPECT_EQ(twin::gpio::pin(GPIOA, 11).af, GPIO_AF10_OTG_FS);
  EXPECT_EQ(twin::gpio::pin(GPIOA, 12).af, GPIO_AF10_OTG_FS);
}

TEST_F(Board, UsbInitFailureEntersErrorHandlerOnce) {
  // With a card in the slot the SD step adds no errors, so the single count belongs to USB.
  twin::sd::insert_card(true);
  twin::fail_call(twin::Call::PcdInit);
  run_board_setup();
  EXPECT_EQ(errorHandlerCalls, 1u);
  EXPECT_FALSE(twin::usb::model().core_initialised);
}

}  // namespace
