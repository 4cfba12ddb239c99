// Interrupt controller: priority order, pre-emption, pending on enable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stm32f4xx_hal.h"
#include "twin/core.h"

namespace {

// Checks in which order the simulated interrupt controller runs handlers. Handlers 0 to 3 share
// handle(), which logs an "enter" and a "leave" line and pends other interrupts in between, so the
// log shows whether one handler ran inside another or after it. A lower priority number is more
// urgent. The fixture resets the twin and clears both the log and the pend lists before each test.
std::vector<std::string> g_log;
// What each test handler pends while it runs, in order.
std::vector<int> g_pend_lists[4];

void handle(int irq) {
  g_log.push_back("enter " + std::to_string(irq));
  // A more urgent interrupt runs inside this call, so its two lines land between this handler's
  // own; otherwise it runs after "leave". irq indexes g_pend_lists and must be 0 to 3.
  for (int other : g_pend_lists[irq]) HAL_NVIC_SetPendingIRQ(static_cast<IRQn_Type>(other));
  g_log.push_back("leave " + std::to_string(irq));
}

}  // namespace

extern "C" {
void WWDG_IRQHandler(void) { handle(0); }
void PVD_IRQHandler(void) { handle(1); }
void TAMP_STAMP_IRQHandler(void) { handle(2); }
void RTC_WKUP_IRQHandler(void) { handle(3); }
void FPU_IRQHandler(void) {}
// Defined by the other tests of this program.
void EXTI15_10_IRQHandler(void);
void TIM1_UP_TIM10_IRQHandler(void);
void SysTick_Handler(void);
}

namespace {

class Nvic : public ::testing::Test {
 protected:
  void SetUp() override {
    twin::reset();
    // Group 4 gives all four priority bits to pre-emption, so levels run from 0 to 15 and the
    // sub-priority is 0 throughout.
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    g_log.clear();
    for (auto& l : g_pend_lists) l.clear();
  }
  static void setup_irq(int irq, std::uint32_t prio, int pends = -1) {
    HAL_NVIC_SetPriority(static_cast<IRQn_Type>(irq), prio, 0);
    HAL_NVIC_EnableIRQ(static_cast<IRQn_Type>(irq));
    if (pends >= 0) g_pend_lists[irq] = {pends};
  }
  using Log = std::vector<std::string>;
};

TEST_F(Nvic, HigherPriorityPreemptsAtOnce) {
  setup_irq(0, 5, 1);
  setup_irq(1, 3);
  HAL_NVIC_SetPendingIRQ(WWDG_IRQn);
  EXPECT_EQ(g_log, (Log{"enter 0", "enter 1", "leave 1", "leave 0"}));
  EXPECT_EQ(twin::nvic::active_priority(), twin::nvic::kThreadPriority);
}

TEST_F(Nvic, EqualOrLowerPriorityWaitsForTheRunningHandler) {
  setup_irq(1, 3, 2);
  setup_irq(2, 3);
  setup_irq(0, 3);
  HAL_NVIC_SetPendingIRQ(PVD_IRQn);
  EXPECT_EQ(g_log, (Log{"enter 1", "leave 1", "enter 2", "leave 2"}));

  g_log.clear();
  // Handler 1 would otherwise still pend 2, and with 2 now pending 1 the two would call each other
  // up without end.
  g_pend_lists[1].clear();
  setup_irq(2, 9, 1);
  HAL_NVIC_SetPriority(PVD_IRQn, 12, 0);
  HAL_NVIC_SetPendingIRQ(TAMP_STAMP_IRQn);
  EXPECT_EQ(g_log, (Log{"enter 2", "leave 2", "enter 1", "leave 1"}));
}

// Three wait behind a higher-priority handler that pends them (in the
// order 2, 0, 1): then the lower number goes first, then the lower irq.
TEST_F(Nvic, WaitingInterruptsRunBestFirst) {
  setup_irq(0, 6);
  setup_irq(1, 4);
  setup_irq(2, 4);
  setup_irq(3, 1);
  // Interrupts 1 and 2 tie at priority 4, so 1 goes first although 2 was pended earlier. Interrupt
  // 0 has the lowest number but priority 6, so it comes last.
  g_pend_lists[3] = {2, 0, 1};
  HAL_NVIC_SetPendingIRQ(RTC_WKUP_IRQn);
  EXPECT_EQ(g_log, (Log{"enter 3", "leave 3", "enter 1", "leave 1", "enter 2", "leave 2", "enter 0", "leave 0"}));
}

TEST_F(Nvic, PendingInterruptIsTakenWhenEnabled) {
  HAL_NVIC_SetPriority(WWDG_IRQn, 2, 0);
  HAL_NVIC_SetPendingIRQ(WWDG_IRQn);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(HAL_NVIC_GetPendingIRQ(WWDG_IRQn), 1U);
  HAL_NVIC_EnableIRQ(WWDG_IRQn);
  EXPECT_EQ(g_log, (Log{"enter 0", "leave 0"}));
  EXPECT_EQ(HAL_NVIC_GetPendingIRQ(WWDG_IRQn), 0U);

  g_log.clear();
  HAL_NVIC_DisableIRQ(WWDG_IRQn);
  HAL_NVIC_SetPendingIRQ(WWDG_IRQn);
  HAL_NVIC_ClearPendingIRQ(WWDG_IRQn);
  HAL_NVIC_EnableIRQ(WWDG_IRQn);
  EXPECT_TRUE(g_log.empty());
}

// Handlers land in their own slots; the rest stay with the default handler.
TEST_F(Nvic, VectorTableKnowsWhoHasAHandler) {
  // SysTick is a system exception with a negative number, so the lookup must cover slots below
  // interrupt 0 too.
  EXPECT_EQ(twin::nvic::handler(SysTick_IRQn), &SysTick_Handler);
  EXPECT_EQ(twin::nvic::handler(RTC_WKUP_IRQn), &RTC_WKUP_IRQHandler);
  EXPECT_EQ(twin::nvic::handler(TIM1_UP_TIM10_IRQn), &TIM1_UP_TIM10_IRQHandler);
  EXPECT_EQ(twin::nvic::handler(EXTI15_10_IRQn), &EXTI15_10_IRQHandler);
  EXPECT_EQ(twin::nvic::handler(FPU_IRQn), &FPU_IRQHandler);
  EXPECT_TRUE(twin::nvic::has_own_handler(WWDG_IRQn));
  EXPECT_FALSE(twin::nvic::has_own_handler(USART6_IRQn));
  EXPECT_FALSE(twin::nvic::has_own_handler(RNG_IRQn));
  EXPECT_FALSE(twin::nvic::has_own_handler(PendSV_IRQn));
}

TEST(NvicDeath, DefaultHandlerAndMissingLinesAreReported) {
  // EXPECT_DEATH runs the statement in a child process and matches the text against its stderr, so
  // the abort and the state it leaves do not touch this process. The fixture is not used here,
  // hence the reset inside the block.
  EXPECT_DEATH(
      {
        twin::reset();
        HAL_NVIC_EnableIRQ(USART6_IRQn);
        HAL_NVIC_SetPendingIRQ(USART6_IRQn);
      },
      "unhandled interrupt 71");
  EXPECT_DEATH(twin::nvic::enable(61), "lacks");
  // 16 is one past the lowest urgency, 15, that four priority bits can express.
  EXPECT_DEATH(HAL_NVIC_SetPriority(WWDG_IRQn, 16, 0), "unsupported");
}

}  // namespace
