// SD card interface model with a card slot. The slot is empty after reset:
// identification then gets no answer and both set-up calls fail.
#include "periph_internal.h"

namespace twin::sd {
namespace {
// The interface's power-up wait before the first command.
constexpr Time kPowerUp = 2 * kMs;

struct State {
  Model m;
  bool card = false;
};
State st;
[[maybe_unused]] const bool registered = (on_reset([] { st = State{}; }), true);

std::uint32_t transfer_clock(const SD_InitTypeDef& init, std::uint32_t kernel) {
  return init.ClockBypass == SDIO_CLOCK_BYPASS_ENABLE ? kernel : kernel / (init.ClockDiv + 2U);
}
}  // namespace

void insert_card(bool inserted) {
  st.card = inserted;
  if (!inserted) st.m.card_selected = false;  // pulled out: nothing answers any more
}
bool card_inserted() { return st.card; }
const Model& model() { return st.m; }
Model& mutable_model() { return st.m; }
}  // namespace twin::sd

using namespace twin;

extern "C" {

__attribute__((weak)) void HAL_SD_MspInit(SD_HandleTypeDef* hsd) { (void)hsd; }

HAL_StatusTypeDef HAL_SD_Init(SD_HandleTypeDef* hsd) {
  if (hsd == nullptr || hsd->Instance == nullptr) return HAL_ERROR;
  if (hsd->State == HAL_SD_STATE_RESET) {
    hsd->Lock = HAL_UNLOCKED;
    HAL_SD_MspInit(hsd);
  }
  HAL_StatusTypeDef status = HAL_OK;
  if (detail::injected_failure(Call::SdInit, status)) return status;
  hsd->State = HAL_SD_STATE_BUSY;
  hsd->ErrorCode = HAL_SD_ERROR_NONE;
  sd::Model& m = sd::mutable_model();
  m.card_selected = false;

  // The interface runs from the 48 MHz PLL output; without it (or without
  // its bus clock) no command ever leaves the controller.
  const std::uint32_t kernel = clocks().pll48;
  if (kernel == 0 || Platform_RCC_IsClockEnabled(RCC_GATE_SDIO) == 0U) {
    m.powered = false;
    hsd->ErrorCode = HAL_SD_ERROR_CMD_RSP_TIMEOUT;
    hsd->State = HAL_SD_STATE_READY;
    return HAL_ERROR;
  }
  m.powered = true;
  m.bus_width = 1;
  m.clock_hz = kernel / (SDIO_INIT_CLK_DIV + 2U);
  advance_by(sd::kPowerUp);

  if (!sd::card_inserted()) {
    hsd->ErrorCode = HAL_SD_ERROR_CMD_RSP_TIMEOUT;
    hsd->State = HAL_SD_STATE_READY;
    return HAL_ERROR;
  }
  // Identified and selected; from here on the transfer clock on one line.
  m.card_selected = true;
  m.clock_hz = sd::transfer_clock(hsd->Init, kernel);
  hsd->SdCard.CardType = 1;  // high capacity
  hsd->SdCard.CardVersion = 2;
  hsd->SdCard.Class = 0x5B5;
  hsd->SdCard.RelCardAdd = 0xAAAA;
  hsd->SdCard.BlockNbr = 7'744'512;  // a 4 GB card
  hsd->SdCard.BlockSize = 512;
  hsd->State = HAL_SD_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_SD_ConfigWideBusOperation(SD_HandleTypeDef* hsd, uint32_t WideMode) {
  if (hsd == nullptr) return HAL_ERROR;
  HAL_StatusTypeDef status = HAL_OK;
  if (detail::injected_failure(Call::SdWideBus, status)) return status;
  if (WideMode != SDIO_BUS_WIDE_1B && WideMode != SDIO_BUS_WIDE_4B) {
    hsd->ErrorCode = hsd->ErrorCode | HAL_SD_ERROR_UNSUPPORTED_FEATURE;  // SD cards have no 8-line mode
    return HAL_ERROR;
  }
  sd::Model& m = sd::mutable_model();
  if (!m.card_selected) {
    hsd->ErrorCode = hsd->ErrorCode | HAL_SD_ERROR_CMD_RSP_TIMEOUT;
    hsd->State = HAL_SD_STATE_READY;
    return HAL_ERROR;
  }
  m.bus_width = WideMode;
  m.clock_hz = sd::transfer_clock(hsd->Init, clocks().pll48);
  hsd->State = HAL_SD_STATE_READY;
  return HAL_OK;
}

}  // extern "C"
