// Every interrupt a complete program has enabled once its start-up is
// over, with priority and handler, as the twin's interrupt controller
// holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <vector>

#include "twin/core.h"
#include "twin/interrupts.h"

int firmware_main();

namespace {

// Drops the int result so that the program can be passed to twin::run as a plain void function.
void entry() { firmware_main(); }

struct Expected {
  int irq;
  int priority;
  const char* handler;
};

// Entries stand in ascending interrupt number, because the test compares them with the twin's list
// index by index. SysTick is -1 and comes first.
std::vector<Expected> expected_map() {
  std::vector<Expected> map = {{-1, 0, "SysTick_Handler"}, {8, 4, "EXTI2_IRQHandler"},
                               {23, 4, "EXTI9_5_IRQHandler"}, {25, 5, "TIM1_UP_TIM10_IRQHandler"}};
  if (std::strcmp(PROGRAM_NAME, "motor_openloop") == 0) {
    map.push_back({59, 0, "DMA2_Stream3_IRQHandler"});
    map.push_back({69, 0, "DMA2_Stream6_IRQHandler"});
  } else {
    // Position 4 is just behind interrupt 25, the end of the common part.
    map.insert(map.begin() + 4, {54, 0, "TIM6_DAC_IRQHandler"});
  }
  return map;
}

TEST(InterruptMap, AfterStartUpMatchesTheProgramsMap) {
  twin::reset();
  const twin::RunResult r = twin::run(entry, 2 * twin::kS);
  // TimeUp means the program was still running after two seconds, neither returned nor faulted.
  ASSERT_EQ(r.reason, twin::Stop::TimeUp) << r.fault;

  const std::vector<twin::EnabledInterrupt> got = twin::enabled_interrupts();
  std::cout << PROGRAM_NAME << "\n" << twin::format_interrupts(got);

  const std::vector<Expected> want = expected_map();
  // Must be an assertion that ends the test, since the loop indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].irq, want[i].irq) << i;
    EXPECT_EQ(got[i].priority, want[i].priority) << want[i].handler;
    EXPECT_EQ(got[i].handler, want[i].handler);
  }
}

}  // namespace
