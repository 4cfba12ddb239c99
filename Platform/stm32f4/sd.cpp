// SD card over SDIO: power-up, identification at 400 kHz and the switch to
// the 4-bit bus. Every command wait is bounded, so an empty slot (or an
// interface that never answers) ends in an error within milliseconds.
#include "chip_regs.h"
#include "stm32f4xx_hal.h"

using namespace chip;

namespace {

constexpr uint32_t POWER_ON = 0x3;
constexpr uint32_t CLKCR_CLKEN = bit(8), CLKCR_PWRSAV = bit(9), CLKCR_BYPASS = bit(10), CLKCR_WIDBUS_POS = 11,
                   CLKCR_NEGEDGE = bit(13), CLKCR_HWFC_EN = bit(14);
constexpr uint32_t CMD_WAITRESP_POS = 6, CMD_CPSMEN = bit(10);
constexpr uint32_t STA_CCRCFAIL = bit(0), STA_CTIMEOUT = bit(2), STA_CMDREND = bit(6), STA_CMDSENT = bit(7);
constexpr uint32_t ICR_STATIC = 0x00C007FFUL;

constexpr uint32_t CMD_TIMEOUT_MS = 5;
constexpr uint32_t CMD_MAX_POLLS = 100000;
// A card may need up to a second to leave its power-up busy state.
constexpr uint32_t POWER_UP_TIMEOUT_MS = 1000;
constexpr uint32_t POWER_UP_MAX_TRIES = 0xFFFF;

// Card answers.
constexpr uint32_t CMD8_CHECK = 0x1AA;
constexpr uint32_t OCR_BUSY_DONE = bit(31), OCR_HCS = bit(30), OCR_VOLTAGE_WINDOW = 0x00100000UL;  // 3.2-3.3 V
constexpr uint32_t R1_ERROR_BITS = 0xFDFFE008UL;
constexpr uint32_t ACMD6_BUS_1BIT = 0, ACMD6_BUS_4BIT = 2;

constexpr uint32_t CARD_SDSC = 0, CARD_SDHC_SDXC = 1;
constexpr uint32_t CARD_V1 = 0, CARD_V2 = 1;
constexpr uint32_t BLOCK_SIZE = 512;

// Error codes kept in the handle.
constexpr uint32_t ERR_CMD_CRC = 0x1, ERR_CMD_TIMEOUT = 0x4, ERR_CARD_STATUS = 0x40, ERR_NOT_READY = 0x10000000UL,
                   ERR_UNSUPPORTED = 0x20000000UL;

enum class Resp : uint8_t { None = 0, Short = 1, Long = 3 };

uint32_t send(SDIO_TypeDef* sd, uint32_t index, uint32_t arg, Resp resp, bool crc_expected = true) {
  sd->ICR = ICR_STATIC;
  sd->ARG = arg;
  sd->CMD = index | (static_cast<uint32_t>(resp) << CMD_WAITRESP_POS) | CMD_CPSMEN;
  const uint32_t done = resp == Resp::None ? STA_CMDSENT : (STA_CMDREND | STA_CCRCFAIL | STA_CTIMEOUT);
  if (!wait_until([&] { return (sd->STA & done) != 0; }, CMD_TIMEOUT_MS, CMD_MAX_POLLS)) return ERR_CMD_TIMEOUT;
  const uint32_t sta = sd->STA;
  sd->ICR = ICR_STATIC;
  if (resp == Resp::None) return 0;
  if (sta & STA_CTIMEOUT) return ERR_CMD_TIMEOUT;
  // R3 carries no CRC, so a CRC "failure" is its normal ending.
  if ((sta & STA_CCRCFAIL) && crc_expected) return ERR_CMD_CRC;
  return 0;
}

// Command with an R1 answer: same command echoed, no error bit in the status.
uint32_t send_r1(SDIO_TypeDef* sd, uint32_t index, uint32_t arg) {
  if (const uint32_t e = send(sd, index, arg, Resp::Short)) return e;
  if ((sd->RESPCMD & 0x3F) != index) return ERR_CMD_CRC;
  return (sd->RESP1 & R1_ERROR_BITS) ? ERR_CARD_STATUS : 0;
}

uint32_t clkcr_base(const SD_InitTypeDef& in) {
  uint32_t v = 0;
  if (in.ClockEdge == SDIO_CLOCK_EDGE_FALLING) v |= CLKCR_NEGEDGE;
  if (in.ClockBypass == SDIO_CLOCK_BYPASS_ENABLE) v |= CLKCR_BYPASS;
  if (in.ClockPowerSave == SDIO_CLOCK_POWER_SAVE_ENABLE) v |= CLKCR_PWRSAV;
  if (in.HardwareFlowControl == SDIO_HARDWARE_FLOW_CONTROL_ENABLE) v |= CLKCR_HWFC_EN;
  return v;
}

// Capacity in 512-byte blocks from the CSD (version 1 and 2 layouts).
uint32_t blocks_from_csd(uint32_t r1, uint32_t r2, uint32_t r3) {
  if ((r1 >> 30) == 1) {
    const uint32_t c_size = ((r2 & 0x3F) << 16) | (r3 >> 16);
    return (c_size + 1) * 1024;
  }
  const uint32_t read_bl_len = (r2 >> 16) & 0xF;
  const uint32_t c_size = ((r2 & 0x3FF) << 2) | (r3 >> 30);
  const uint32_t mult = (r3 >> 15) & 0x7;
  const uint32_t blocks = (c_size + 1) << (mult + 2);
  return read_bl_len >= 9 ? blocks << (read_bl_len - 9) : blocks;
}

HAL_StatusTypeDef fail(SD_HandleTypeDef* hsd, uint32_t error) {
  hsd->ErrorCode = hsd->ErrorCode | error;
  hsd->State = HAL_SD_STATE_ERROR;
  return HAL_ERROR;
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_SD_MspInit(SD_HandleTypeDef* hsd) { (void)hsd; }

HAL_StatusTypeDef HAL_SD_Init(SD_HandleTypeDef* hsd) {
  if (hsd == nullptr || hsd->Instance == nullptr) return HAL_ERROR;
  if (hsd->State == HAL_SD_STATE_RESET) {
    hsd->Lock = HAL_UNLOCKED;
    HAL_SD_MspInit(hsd);
  }
  hsd->State = HAL_SD_STATE_BUSY;
  hsd->ErrorCode = 0;
  SDIO_TypeDef* sd = hsd->Instance;

  // Identification always runs on one data line at 400 kHz.
  sd->CLKCR = clkcr_base(hsd->Init) | SDIO_INIT_CLK_DIV;
  sd->POWER = POWER_ON;
  HAL_Delay(2);
  sd->CLKCR = sd->CLKCR | CLKCR_CLKEN;
  HAL_Delay(1);  // at least 74 clocks before the first command

  uint32_t e = send(sd, 0, 0, Resp::None);  // GO_IDLE_STATE
  if (e) return fail(hsd, e);

  uint32_t version = CARD_V1;
  e = send(sd, 8, CMD8_CHECK, Resp::Short);  // SEND_IF_COND
  if (e == 0) {
    if ((sd->RESP1 & 0xFFF) != CMD8_CHECK) return fail(hsd, ERR_UNSUPPORTED);
    version = CARD_V2;
  } else if (e != ERR_CMD_TIMEOUT) {
    return fail(hsd, e);
  }

  // ACMD41 until the card leaves its busy state. No answer to CMD55 = no card.
  const uint32_t arg = OCR_BUSY_DONE | OCR_VOLTAGE_WINDOW | (version == CARD_V2 ? OCR_HCS : 0);
  const uint32_t start = HAL_GetTick();
  uint32_t ocr = 0;
  for (uint32_t tries = 0;; ++tries) {
    if ((e = send_r1(sd, 55, 0))) return fail(hsd, e);
    if ((e = send(sd, 41, arg, Resp::Short, false))) return fail(hsd, e);
    ocr = sd->RESP1;
    if (ocr & OCR_BUSY_DONE) break;
    if (HAL_GetTick() - start > POWER_UP_TIMEOUT_MS || tries >= POWER_UP_MAX_TRIES) {
      return fail(hsd, ERR_NOT_READY);
    }
  }
  hsd->SdCard.CardType = (ocr & OCR_HCS) ? CARD_SDHC_SDXC : CARD_SDSC;
  hsd->SdCard.CardVersion = version;

  if ((e = send(sd, 2, 0, Resp::Long))) return fail(hsd, e);  // ALL_SEND_CID
  if ((e = send(sd, 3, 0, Resp::Short))) return fail(hsd, e);  // SEND_RELATIVE_ADDR
  const uint32_t rca = sd->RESP1 >> 16;
  hsd->SdCard.RelCardAdd = rca;
  if ((e = send(sd, 9, rca << 16, Resp::Long))) return fail(hsd, e);  // SEND_CSD
  hsd->SdCard.Class = sd->RESP2 >> 20;
  hsd->SdCard.BlockNbr = blocks_from_csd(sd->RESP1, sd->RESP2, sd->RESP3);
  hsd->SdCard.BlockSize = BLOCK_SIZE;
  if ((e = send_r1(sd, 7, rca << 16))) return fail(hsd, e);  // SELECT_CARD

  hsd->State = HAL_SD_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_SD_ConfigWideBusOperation(SD_HandleTypeDef* hsd, uint32_t WideMode) {
  if (hsd == nullptr) return HAL_ERROR;
  if (hsd->State != HAL_SD_STATE_READY) {
    hsd->ErrorCode = hsd->ErrorCode | ERR_NOT_READY;
    return HAL_ERROR;
  }
  if (WideMode != SDIO_BUS_WIDE_1B && WideMode != SDIO_BUS_WIDE_4B) {
    hsd->ErrorCode = hsd->ErrorCode | ERR_UNSUPPORTED;  // SD cards have no 8-bit bus
    return HAL_ERROR;
  }
  SDIO_TypeDef* sd = hsd->Instance;
  const uint32_t rca = hsd->SdCard.RelCardAdd;
  uint32_t e = send_r1(sd, 55, rca << 16);
  if (e == 0) e = send_r1(sd, 6, WideMode == SDIO_BUS_WIDE_4B ? ACMD6_BUS_4BIT : ACMD6_BUS_1BIT);  // SET_BUS_WIDTH
  if (e) {
    hsd->ErrorCode = hsd->ErrorCode | e;
    return HAL_ERROR;
  }
  const uint32_t widbus = WideMode == SDIO_BUS_WIDE_4B ? 1 : 0;
  sd->CLKCR = clkcr_base(hsd->Init) | CLKCR_CLKEN | (widbus << CLKCR_WIDBUS_POS) | (hsd->Init.ClockDiv & 0xFF);
  hsd->Init.BusWide = WideMode;
  return HAL_OK;
}

}  // extern "C"
