// The open-loop program's whole start-up under board faults: it always
// reaches its loop, and the clock it ends up with sets every rate.
#include <gtest/gtest.h>

#include "sdio.h"
#include "twin/core.h"
#include "twin/peripherals.h"
#include "twin/rcc.h"
#include "twin/tim.h"

int firmware_main();

namespace {

void entry() { firmware_main(); }

TEST(ProgramStartUp, WithoutCrystalRunsOnAt16MHzAndItsTimersSlowDown) {
  twin::reset();
  twin::rcc::set_crystal_fitted(false);
  const twin::RunResult r = twin::run(entry, 3 * twin::kS);
  ASSERT_EQ(r.reason, twin::Stop::TimeUp) << r.fault;
  EXPECT_EQ(SystemCoreClock, 16000000u);
  EXPECT_EQ(twin::tim::clock_hz(10), 16000000u);
  EXPECT_EQ(twin::tim::clock_hz(2), 16000000u);
  // 16800 x 1000 counts at 16 MHz: the 100 ms sample period becomes 1.05 s.
  EXPECT_EQ(twin::tim::update_period(10), 1050 * twin::kMs);
  EXPECT_GE(twin::tim::state(10).updates, 2u);
  EXPECT_LE(twin::tim::state(10).updates, 4u);
}

TEST(ProgramStartUp, WithCardTheCardEndsOnFourLinesUntouched) {
  twin::reset();
  twin::sd::insert_card(true);
  const twin::RunResult r = twin::run(entry, 1 * twin::kS);
  ASSERT_EQ(r.reason, twin::Stop::TimeUp) << r.fault;
  const twin::sd::Model& sd = twin::sd::model();
  EXPECT_TRUE(sd.card_selected);
  EXPECT_EQ(sd.bus_width, 4u);
  EXPECT_EQ(sd.clock_hz, 24000000u);
  EXPECT_EQ(sd.blocks_read + sd.blocks_written, 0u);
  EXPECT_EQ(hsd.State, HAL_SD_STATE_READY);
}

}  // namespace
