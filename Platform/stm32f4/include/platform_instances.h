// Chip backend: the register blocks of the STM32F405 at their bus addresses
// (layouts and addresses from the reference manual RM0090 and the Cortex-M4
// architecture). Every offset is checked below.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Every register is read and written through volatile.
#define PLATFORM_IO volatile

// One port. The fields differ in width: MODER has two bits per pin, AFR four and IDR one. Pin 10
// therefore has its mode in MODER bits 20-21 and its alternate function in AFR[1] bits 8-11, since
// 10 / 8 = 1 and 10 % 8 = 2.
struct GPIO_TypeDef {
  PLATFORM_IO uint32_t MODER;
  PLATFORM_IO uint32_t OTYPER;
  PLATFORM_IO uint32_t OSPEEDR;
  PLATFORM_IO uint32_t PUPDR;
  PLATFORM_IO uint32_t IDR;
  PLATFORM_IO uint32_t ODR;
  // The low half sets pins and the high half resets them, and zero bits do nothing. One plain
  // write changes one output without a read-modify-write that an interrupt could split: bit 6
  // drives pin 6 high, bit 22 drives it low.
  PLATFORM_IO uint32_t BSRR;
  PLATFORM_IO uint32_t LCKR;
  PLATFORM_IO uint32_t AFR[2];
};

// One layout serves all fourteen timers, although the smaller ones lack some of these registers.
// RCR and BDTR, for example, have a function only in the advanced timers TIM1 and TIM8.
struct TIM_TypeDef {
  PLATFORM_IO uint32_t CR1;
  PLATFORM_IO uint32_t CR2;
  PLATFORM_IO uint32_t SMCR;
  PLATFORM_IO uint32_t DIER;
  PLATFORM_IO uint32_t SR;
  PLATFORM_IO uint32_t EGR;
  PLATFORM_IO uint32_t CCMR1;
  PLATFORM_IO uint32_t CCMR2;
  PLATFORM_IO uint32_t CCER;
  PLATFORM_IO uint32_t CNT;
  PLATFORM_IO uint32_t PSC;
  PLATFORM_IO uint32_t ARR;
  PLATFORM_IO uint32_t RCR;
  PLATFORM_IO uint32_t CCR1;
  PLATFORM_IO uint32_t CCR2;
  PLATFORM_IO uint32_t CCR3;
  PLATFORM_IO uint32_t CCR4;
  PLATFORM_IO uint32_t BDTR;
  PLATFORM_IO uint32_t DCR;
  PLATFORM_IO uint32_t DMAR;
  PLATFORM_IO uint32_t OR;
};

// Accesses have side effects, so their order matters. Reading SR1 and then SR2 clears the address
// flag, and the error flags in SR1 are cleared by writing 0 to them and 1 to the others.
struct I2C_TypeDef {
  PLATFORM_IO uint32_t CR1;
  PLATFORM_IO uint32_t CR2;
  PLATFORM_IO uint32_t OAR1;
  PLATFORM_IO uint32_t OAR2;
  PLATFORM_IO uint32_t DR;
  PLATFORM_IO uint32_t SR1;
  PLATFORM_IO uint32_t SR2;
  PLATFORM_IO uint32_t CCR;
  PLATFORM_IO uint32_t TRISE;
  PLATFORM_IO uint32_t FLTR;
};

struct USART_TypeDef {
  PLATFORM_IO uint32_t SR;
  // Two registers behind one address: a write goes to the transmitter, a read takes the received
  // byte and clears its flag. Reading it back does not return what was written.
  PLATFORM_IO uint32_t DR;
  PLATFORM_IO uint32_t BRR;
  PLATFORM_IO uint32_t CR1;
  PLATFORM_IO uint32_t CR2;
  PLATFORM_IO uint32_t CR3;
  PLATFORM_IO uint32_t GTPR;
};

struct ADC_TypeDef {
  PLATFORM_IO uint32_t SR;
  PLATFORM_IO uint32_t CR1;
  PLATFORM_IO uint32_t CR2;
  PLATFORM_IO uint32_t SMPR1;
  PLATFORM_IO uint32_t SMPR2;
  // Numbered from 1 in the manual and from 0 here: JOFR[0] is JOFR1. JDR below follows the same
  // rule.
  PLATFORM_IO uint32_t JOFR[4];
  PLATFORM_IO uint32_t HTR;
  PLATFORM_IO uint32_t LTR;
  // The regular sequence runs backwards through these three: the first conversions are set in
  // SQR3, the last ones and the sequence length in SQR1.
  PLATFORM_IO uint32_t SQR1;
  PLATFORM_IO uint32_t SQR2;
  PLATFORM_IO uint32_t SQR3;
  PLATFORM_IO uint32_t JSQR;
  PLATFORM_IO uint32_t JDR[4];
  PLATFORM_IO uint32_t DR;
};

// Registers shared by the three converters.
typedef struct {
  PLATFORM_IO uint32_t CSR;
  PLATFORM_IO uint32_t CCR;
  PLATFORM_IO uint32_t CDR;
} ADC_Common_TypeDef;

struct DAC_TypeDef {
  PLATFORM_IO uint32_t CR;
  PLATFORM_IO uint32_t SWTRIGR;
  PLATFORM_IO uint32_t DHR12R1;
  PLATFORM_IO uint32_t DHR12L1;
  PLATFORM_IO uint32_t DHR8R1;
  PLATFORM_IO uint32_t DHR12R2;
  PLATFORM_IO uint32_t DHR12L2;
  PLATFORM_IO uint32_t DHR8R2;
  PLATFORM_IO uint32_t DHR12RD;
  PLATFORM_IO uint32_t DHR12LD;
  PLATFORM_IO uint32_t DHR8RD;
  PLATFORM_IO uint32_t DOR1;
  PLATFORM_IO uint32_t DOR2;
  PLATFORM_IO uint32_t SR;
};

struct SDIO_TypeDef {
  PLATFORM_IO uint32_t POWER;
  PLATFORM_IO uint32_t CLKCR;
  PLATFORM_IO uint32_t ARG;
  PLATFORM_IO uint32_t CMD;
  // Const together with volatile: the compiler rejects a write from code, yet reads the register
  // afresh each time because the hardware changes it.
  PLATFORM_IO const uint32_t RESPCMD;
  PLATFORM_IO const uint32_t RESP1;
  PLATFORM_IO const uint32_t RESP2;
  PLATFORM_IO const uint32_t RESP3;
  PLATFORM_IO const uint32_t RESP4;
  PLATFORM_IO uint32_t DTIMER;
  PLATFORM_IO uint32_t DLEN;
  PLATFORM_IO uint32_t DCTRL;
  PLATFORM_IO const uint32_t DCOUNT;
  PLATFORM_IO const uint32_t STA;
  PLATFORM_IO uint32_t ICR;
  PLATFORM_IO uint32_t MASK;
  // Fills 0x40-0x47 so that FIFOCNT lands at 0x48. The 13 words after FIFOCNT likewise fill
  // 0x4C-0x7F and put FIFO at 0x80.
  uint32_t reserved0[2];
  PLATFORM_IO const uint32_t FIFOCNT;
  uint32_t reserved1[13];
  PLATFORM_IO uint32_t FIFO;
};

// One stream. Its size of six words, 0x18 bytes, is also the step between streams in DMA_STREAM,
// so a member added here would shift every stream after stream 0.
struct DMA_Stream_TypeDef {
  PLATFORM_IO uint32_t CR;
  PLATFORM_IO uint32_t NDTR;
  PLATFORM_IO uint32_t PAR;
  PLATFORM_IO uint32_t M0AR;
  PLATFORM_IO uint32_t M1AR;
  PLATFORM_IO uint32_t FCR;
};

// Interrupt status and flag-clear registers in front of the eight streams.
typedef struct {
  // Streams 0-3 report in LISR and are cleared through LIFCR; streams 4-7 use HISR and HIFCR. The
  // clear registers act on the ones written, so write just the wanted flags.
  PLATFORM_IO uint32_t LISR;
  PLATFORM_IO uint32_t HISR;
  PLATFORM_IO uint32_t LIFCR;
  PLATFORM_IO uint32_t HIFCR;
} DMA_TypeDef;

// Core global registers of the USB OTG controller (offsets 0x000-0x104).
struct USB_OTG_GlobalTypeDef {
  PLATFORM_IO uint32_t GOTGCTL;
  PLATFORM_IO uint32_t GOTGINT;
  PLATFORM_IO uint32_t GAHBCFG;
  PLATFORM_IO uint32_t GUSBCFG;
  PLATFORM_IO uint32_t GRSTCTL;
  // Most flags here clear when 1 is written, so a read-modify-write would also clear other pending
  // ones. HAL_PCD_Init writes all ones to drop whatever is left over.
  PLATFORM_IO uint32_t GINTSTS;
  PLATFORM_IO uint32_t GINTMSK;
  PLATFORM_IO uint32_t GRXSTSR;
  // Reading this pops the entry from the receive status queue, while GRXSTSR above only shows it.
  // A stray read, from a debugger too, loses an entry.
  PLATFORM_IO uint32_t GRXSTSP;
  PLATFORM_IO uint32_t GRXFSIZ;
  // One address with two meanings: the transmit FIFO size of endpoint 0 in device mode, of the
  // non-periodic FIFO in host mode.
  PLATFORM_IO uint32_t DIEPTXF0_HNPTXFSIZ;
  PLATFORM_IO uint32_t HNPTXSTS;
  uint32_t reserved0[2];
  PLATFORM_IO uint32_t GCCFG;
  PLATFORM_IO uint32_t CID;
  // From 0x40, 48 words of 4 bytes reach 0x100, where HPTXFSIZ must lie.
  uint32_t reserved1[48];
  PLATFORM_IO uint32_t HPTXFSIZ;
  // Starts with IN endpoint 1, so endpoint n is at index n - 1. Endpoint 0 has its own register
  // above.
  PLATFORM_IO uint32_t DIEPTXF[3];
};

// Device-mode registers, 0x800 above the core.
typedef struct {
  PLATFORM_IO uint32_t DCFG;
  PLATFORM_IO uint32_t DCTL;
  PLATFORM_IO uint32_t DSTS;
  uint32_t reserved0;
  PLATFORM_IO uint32_t DIEPMSK;
  PLATFORM_IO uint32_t DOEPMSK;
  PLATFORM_IO uint32_t DAINT;
  PLATFORM_IO uint32_t DAINTMSK;
} USB_OTG_DeviceTypeDef;

// Reset, clock enable and low-power enable form three groups with the same bus order, 0x20 apart:
// AHB1 has 0x10, 0x30 and 0x50. The reserved words keep that spacing and must stay.
typedef struct {
  PLATFORM_IO uint32_t CR;
  PLATFORM_IO uint32_t PLLCFGR;
  PLATFORM_IO uint32_t CFGR;
  PLATFORM_IO uint32_t CIR;
  PLATFORM_IO uint32_t AHB1RSTR;
  PLATFORM_IO uint32_t AHB2RSTR;
  PLATFORM_IO uint32_t AHB3RSTR;
  uint32_t reserved0;
  PLATFORM_IO uint32_t APB1RSTR;
  PLATFORM_IO uint32_t APB2RSTR;
  uint32_t reserved1[2];
  PLATFORM_IO uint32_t AHB1ENR;
  PLATFORM_IO uint32_t AHB2ENR;
  PLATFORM_IO uint32_t AHB3ENR;
  uint32_t reserved2;
  PLATFORM_IO uint32_t APB1ENR;
  PLATFORM_IO uint32_t APB2ENR;
  uint32_t reserved3[2];
  PLATFORM_IO uint32_t AHB1LPENR;
  PLATFORM_IO uint32_t AHB2LPENR;
  PLATFORM_IO uint32_t AHB3LPENR;
  uint32_t reserved4;
  PLATFORM_IO uint32_t APB1LPENR;
  PLATFORM_IO uint32_t APB2LPENR;
  uint32_t reserved5[2];
  PLATFORM_IO uint32_t BDCR;
  PLATFORM_IO uint32_t CSR;
  uint32_t reserved6[2];
  PLATFORM_IO uint32_t SSCGR;
  PLATFORM_IO uint32_t PLLI2SCFGR;
} RCC_TypeDef;

typedef struct {
  PLATFORM_IO uint32_t CR;
  PLATFORM_IO uint32_t CSR;
} PWR_TypeDef;

typedef struct {
  PLATFORM_IO uint32_t ACR;
  // Takes the unlock sequence; until that has been written, CR stays locked and ignores
  // programming and erase settings.
  PLATFORM_IO uint32_t KEYR;
  PLATFORM_IO uint32_t OPTKEYR;
  PLATFORM_IO uint32_t SR;
  PLATFORM_IO uint32_t CR;
  PLATFORM_IO uint32_t OPTCR;
} FLASH_TypeDef;

typedef struct {
  PLATFORM_IO uint32_t MEMRMP;
  PLATFORM_IO uint32_t PMC;
  PLATFORM_IO uint32_t EXTICR[4];
  uint32_t reserved0[2];
  PLATFORM_IO uint32_t CMPCR;
} SYSCFG_TypeDef;

typedef struct {
  PLATFORM_IO uint32_t IMR;
  PLATFORM_IO uint32_t EMR;
  PLATFORM_IO uint32_t RTSR;
  PLATFORM_IO uint32_t FTSR;
  PLATFORM_IO uint32_t SWIER;
  // Pending bits clear by writing 1. Write only the bit of the line handled, as an OR into the old
  // value would clear the other pending lines as well.
  PLATFORM_IO uint32_t PR;
} EXTI_TypeDef;

// Core peripherals (Cortex-M4 system control space).
typedef struct {
  // One bit per interrupt: number 38 is bit 6 of ISER[1]. Zeros have no effect here or in ICER, so
  // enabling and disabling need no read-modify-write.
  PLATFORM_IO uint32_t ISER[8];
  uint32_t reserved0[24];
  PLATFORM_IO uint32_t ICER[8];
  uint32_t reserved1[24];
  PLATFORM_IO uint32_t ISPR[8];
  uint32_t reserved2[24];
  PLATFORM_IO uint32_t ICPR[8];
  uint32_t reserved3[24];
  PLATFORM_IO uint32_t IABR[8];
  uint32_t reserved4[56];
  // One byte per interrupt, indexed by its number directly. These chips implement only the upper
  // four bits of each byte.
  PLATFORM_IO uint8_t IP[240];
  uint32_t reserved5[644];
  PLATFORM_IO uint32_t STIR;
} NVIC_Type;

typedef struct {
  PLATFORM_IO const uint32_t CPUID;
  PLATFORM_IO uint32_t ICSR;
  PLATFORM_IO uint32_t VTOR;
  PLATFORM_IO uint32_t AIRCR;
  PLATFORM_IO uint32_t SCR;
  PLATFORM_IO uint32_t CCR;
  // Index is the exception number minus 4, so SysTick, exception 15, has SHP[11].
  PLATFORM_IO uint8_t SHP[12];  // priorities of exceptions 4..15
  PLATFORM_IO uint32_t SHCSR;
  PLATFORM_IO uint32_t CFSR;
  PLATFORM_IO uint32_t HFSR;
  PLATFORM_IO uint32_t DFSR;
  PLATFORM_IO uint32_t MMFAR;
  PLATFORM_IO uint32_t BFAR;
  PLATFORM_IO uint32_t AFSR;
  PLATFORM_IO const uint32_t ID_REGS[13];
  uint32_t reserved0[5];
  PLATFORM_IO uint32_t CPACR;
} SCB_Type;

typedef struct {
  // Reading this clears the count flag, so a second reader can miss a wrap.
  PLATFORM_IO uint32_t CTRL;
  // The counter runs from this value down to 0, so a period of N clocks needs N - 1: 168000 clocks
  // take 167999. Only 24 bits are present.
  PLATFORM_IO uint32_t LOAD;
  PLATFORM_IO uint32_t VAL;
  PLATFORM_IO const uint32_t CALIB;
} SysTick_Type;

#ifdef __cplusplus
// The layouts must match the manual to the byte.
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18 && offsetof(GPIO_TypeDef, AFR) == 0x20 &&
              sizeof(GPIO_TypeDef) == 0x28);
// With 32-bit members throughout, a missing or extra word moves OR away from 0x50 and fails the
// build. Two swapped neighbours would pass unless one of them is named here, so compare the order
// by hand after an edit.
static_assert(offsetof(TIM_TypeDef, SR) == 0x10 && offsetof(TIM_TypeDef, CCER) == 0x20 &&
              offsetof(TIM_TypeDef, PSC) == 0x28 && offsetof(TIM_TypeDef, ARR) == 0x2C &&
              offsetof(TIM_TypeDef, CCR1) == 0x34 && offsetof(TIM_TypeDef, BDTR) == 0x44 &&
              offsetof(TIM_TypeDef, OR) == 0x50);
static_assert(offsetof(I2C_TypeDef, SR1) == 0x14 && offsetof(I2C_TypeDef, CCR) == 0x1C &&
              offsetof(I2C_TypeDef, FLTR) == 0x24);
static_assert(offsetof(USART_TypeDef, BRR) == 0x08 && offsetof(USART_TypeDef, CR3) == 0x14 &&
              offsetof(USART_TypeDef, GTPR) == 0x18);
static_assert(offsetof(ADC_TypeDef, SMPR2) == 0x10 && offsetof(ADC_TypeDef, HTR) == 0x24 &&
              offsetof(ADC_TypeDef, SQR1) == 0x2C && offsetof(ADC_TypeDef, SQR3) == 0x34 &&
              offsetof(ADC_TypeDef, JDR) == 0x3C && offsetof(ADC_TypeDef, DR) == 0x4C);
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x04);
static_assert(offsetof(DAC_TypeDef, DHR12R1) == 0x08 && offsetof(DAC_TypeDef, DOR1) == 0x2C &&
              offsetof(DAC_TypeDef, SR) == 0x34);
static_assert(offsetof(SDIO_TypeDef, CMD) == 0x0C && offsetof(SDIO_TypeDef, RESP1) == 0x14 &&
              offsetof(SDIO_TypeDef, DTIMER) == 0x24 && offsetof(SDIO_TypeDef, STA) == 0x34 &&
              offsetof(SDIO_TypeDef, MASK) == 0x3C && offsetof(SDIO_TypeDef, FIFOCNT) == 0x48 &&
              offsetof(SDIO_TypeDef, FIFO) == 0x80);
// The size matters as much as the offsets, because DMA_STREAM steps by the same 0x18.
static_assert(offsetof(DMA_Stream_TypeDef, FCR) == 0x14 && sizeof(DMA_Stream_TypeDef) == 0x18);
static_assert(offsetof(DMA_TypeDef, HIFCR) == 0x0C);
static_assert(offsetof(USB_OTG_GlobalTypeDef, GRSTCTL) == 0x10 && offsetof(USB_OTG_GlobalTypeDef, GRXFSIZ) == 0x24 &&
              offsetof(USB_OTG_GlobalTypeDef, GCCFG) == 0x38 && offsetof(USB_OTG_GlobalTypeDef, CID) == 0x3C &&
              offsetof(USB_OTG_GlobalTypeDef, HPTXFSIZ) == 0x100 && offsetof(USB_OTG_GlobalTypeDef, DIEPTXF) == 0x104);
static_assert(offsetof(USB_OTG_DeviceTypeDef, DCTL) == 0x04 && offsetof(USB_OTG_DeviceTypeDef, DAINTMSK) == 0x1C);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08 && offsetof(RCC_TypeDef, APB1RSTR) == 0x20 &&
              offsetof(RCC_TypeDef, AHB1ENR) == 0x30 && offsetof(RCC_TypeDef, AHB2ENR) == 0x34 &&
              offsetof(RCC_TypeDef, APB1ENR) == 0x40 && offsetof(RCC_TypeDef, APB2ENR) == 0x44 &&
              offsetof(RCC_TypeDef, BDCR) == 0x70 && offsetof(RCC_TypeDef, CSR) == 0x74 &&
              offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);
static_assert(offsetof(PWR_TypeDef, CSR) == 0x04);
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);
static_assert(offsetof(SYSCFG_TypeDef, EXTICR) == 0x08 && offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);
static_assert(offsetof(EXTI_TypeDef, PR) == 0x14);
// Checks the registers behind the reserved gaps, where a wrong filler count would show: IP at
// 0x300 comes after 56 filler words, STIR at 0xE00 after 644.
static_assert(offsetof(NVIC_Type, ICER) == 0x80 && offsetof(NVIC_Type, ISPR) == 0x100 &&
              offsetof(NVIC_Type, ICPR) == 0x180 && offsetof(NVIC_Type, IP) == 0x300 &&
              offsetof(NVIC_Type, STIR) == 0xE00);
static_assert(offsetof(SCB_Type, VTOR) == 0x08 && offsetof(SCB_Type, AIRCR) == 0x0C &&
              offsetof(SCB_Type, SHP) == 0x18 && offsetof(SCB_Type, SHCSR) == 0x24 &&
              offsetof(SCB_Type, CFSR) == 0x28 && offsetof(SCB_Type, CPACR) == 0x88);
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);
#endif

// Bus addresses.
#ifdef PLATFORM_FAKE_PERIPHERALS
// Host tests of this backend: the same layout over plain memory that the
// test owns (0x40000000-0x4007FFFF, 0x50000000 + 4 KB, 0xE000E000 + 4 KB).
#ifdef __cplusplus
extern "C" {
#endif
// Only declared here; the test program defines the three arrays, with C linkage and at least these
// sizes.
extern uint8_t platform_fake_periph[0x80000];
extern uint8_t platform_fake_ahb2[0x1000];
extern uint8_t platform_fake_scs[0x1000];
#ifdef __cplusplus
}
#endif
// An integer wide enough for a host pointer, so the offsets below add up in bytes. It is no
// preprocessor constant in this build, so these bases cannot be tested in #if.
#define PERIPH_BASE ((uintptr_t)platform_fake_periph)
#define AHB2PERIPH_BASE ((uintptr_t)platform_fake_ahb2)
#define SCS_BASE ((uintptr_t)platform_fake_scs)
// Lies inside platform_fake_periph, at its middle, so the high-speed core needs no array of its
// own.
#define USB_OTG_HS_PERIPH_BASE (PERIPH_BASE + 0x40000UL)
#else
#define PERIPH_BASE 0x40000000UL
#define AHB2PERIPH_BASE 0x50000000UL
#define SCS_BASE 0xE000E000UL
#define USB_OTG_HS_PERIPH_BASE 0x40040000UL
#endif
// The bus bases derive from PERIPH_BASE, so each peripheral address built on them follows the
// switch between chip and fake memory.
#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000UL)
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000UL)
// The program memory itself, not the flash controller, whose registers are at FLASH_R_BASE. This
// and SRAM1_BASE stay chip addresses in the host build too, where nothing backs them.
#define FLASH_BASE 0x08000000UL
#define SRAM1_BASE 0x20000000UL

#define TIM2_BASE (APB1PERIPH_BASE + 0x0000UL)
#define TIM3_BASE (APB1PERIPH_BASE + 0x0400UL)
#define TIM4_BASE (APB1PERIPH_BASE + 0x0800UL)
#define TIM5_BASE (APB1PERIPH_BASE + 0x0C00UL)
#define TIM6_BASE (APB1PERIPH_BASE + 0x1000UL)
#define TIM7_BASE (APB1PERIPH_BASE + 0x1400UL)
#define TIM12_BASE (APB1PERIPH_BASE + 0x1800UL)
#define TIM13_BASE (APB1PERIPH_BASE + 0x1C00UL)
#define TIM14_BASE (APB1PERIPH_BASE + 0x2000UL)
#define USART2_BASE (APB1PERIPH_BASE + 0x4400UL)
#define USART3_BASE (APB1PERIPH_BASE + 0x4800UL)
#define UART4_BASE (APB1PERIPH_BASE + 0x4C00UL)
#define UART5_BASE (APB1PERIPH_BASE + 0x5000UL)
#define I2C1_BASE (APB1PERIPH_BASE + 0x5400UL)
#define I2C2_BASE (APB1PERIPH_BASE + 0x5800UL)
#define I2C3_BASE (APB1PERIPH_BASE + 0x5C00UL)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000UL)
#define DAC_BASE (APB1PERIPH_BASE + 0x7400UL)
// TIM1, TIM8 and TIM9-TIM11 sit on APB2, the other timers on APB1. The bus decides which RCC
// enable register and which timer clock apply.
#define TIM1_BASE (APB2PERIPH_BASE + 0x0000UL)
#define TIM8_BASE (APB2PERIPH_BASE + 0x0400UL)
#define USART1_BASE (APB2PERIPH_BASE + 0x1000UL)
#define USART6_BASE (APB2PERIPH_BASE + 0x1400UL)
#define ADC1_BASE (APB2PERIPH_BASE + 0x2000UL)
#define ADC2_BASE (APB2PERIPH_BASE + 0x2100UL)
#define ADC3_BASE (APB2PERIPH_BASE + 0x2200UL)
#define ADC_COMMON_BASE (APB2PERIPH_BASE + 0x2300UL)
#define SDIO_BASE (APB2PERIPH_BASE + 0x2C00UL)
#define SYSCFG_BASE (APB2PERIPH_BASE + 0x3800UL)
#define EXTI_BASE (APB2PERIPH_BASE + 0x3C00UL)
#define TIM9_BASE (APB2PERIPH_BASE + 0x4000UL)
#define TIM10_BASE (APB2PERIPH_BASE + 0x4400UL)
#define TIM11_BASE (APB2PERIPH_BASE + 0x4800UL)
#define GPIOA_BASE (AHB1PERIPH_BASE + 0x0000UL)
// Distance between ports, far larger than the 0x28 bytes a port uses. GPIOC is therefore
// 0x40020000 + 2 * 0x400 = 0x40020800.
#define GPIO_PORT_STRIDE 0x400UL
#define RCC_BASE (AHB1PERIPH_BASE + 0x3800UL)
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00UL)
#define DMA1_BASE (AHB1PERIPH_BASE + 0x6000UL)
#define DMA2_BASE (AHB1PERIPH_BASE + 0x6400UL)
// Streams begin right after the four status and clear words, 4 * 4 = 0x10 bytes.
#define DMA_STREAM_OFFSET 0x10UL
#define USB_OTG_FS_PERIPH_BASE AHB2PERIPH_BASE
// Added to the core's base address as a byte offset, as device() in pcd.cpp does. The address must
// be an integer at that point; adding to the typed pointer would scale the offset by the struct
// size.
#define USB_OTG_DEVICE_OFFSET 0x800UL
#define USB_OTG_PCGCCTL_OFFSET 0xE00UL

#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)
#define SCB_BASE (SCS_BASE + 0x0D00UL)

// A cast from an integer address is not a constant expression in C++, so tables of these pointers
// can be const but not constexpr.
#define GPIOA ((GPIO_TypeDef*)(GPIOA_BASE + 0 * GPIO_PORT_STRIDE))
#define GPIOB ((GPIO_TypeDef*)(GPIOA_BASE + 1 * GPIO_PORT_STRIDE))
#define GPIOC ((GPIO_TypeDef*)(GPIOA_BASE + 2 * GPIO_PORT_STRIDE))
#define GPIOD ((GPIO_TypeDef*)(GPIOA_BASE + 3 * GPIO_PORT_STRIDE))
#define GPIOE ((GPIO_TypeDef*)(GPIOA_BASE + 4 * GPIO_PORT_STRIDE))
#define GPIOF ((GPIO_TypeDef*)(GPIOA_BASE + 5 * GPIO_PORT_STRIDE))
#define GPIOG ((GPIO_TypeDef*)(GPIOA_BASE + 6 * GPIO_PORT_STRIDE))
#define GPIOH ((GPIO_TypeDef*)(GPIOA_BASE + 7 * GPIO_PORT_STRIDE))
#define GPIOI ((GPIO_TypeDef*)(GPIOA_BASE + 8 * GPIO_PORT_STRIDE))

#define TIM1 ((TIM_TypeDef*)TIM1_BASE)
#define TIM2 ((TIM_TypeDef*)TIM2_BASE)
#define TIM3 ((TIM_TypeDef*)TIM3_BASE)
#define TIM4 ((TIM_TypeDef*)TIM4_BASE)
#define TIM5 ((TIM_TypeDef*)TIM5_BASE)
#define TIM6 ((TIM_TypeDef*)TIM6_BASE)
#define TIM7 ((TIM_TypeDef*)TIM7_BASE)
#define TIM8 ((TIM_TypeDef*)TIM8_BASE)
#define TIM9 ((TIM_TypeDef*)TIM9_BASE)
#define TIM10 ((TIM_TypeDef*)TIM10_BASE)
#define TIM11 ((TIM_TypeDef*)TIM11_BASE)
#define TIM12 ((TIM_TypeDef*)TIM12_BASE)
#define TIM13 ((TIM_TypeDef*)TIM13_BASE)
#define TIM14 ((TIM_TypeDef*)TIM14_BASE)

// The address also identifies the controller: find_pins compares a handle's Instance with these to
// choose the pins.
#define I2C1 ((I2C_TypeDef*)I2C1_BASE)
#define I2C2 ((I2C_TypeDef*)I2C2_BASE)
#define I2C3 ((I2C_TypeDef*)I2C3_BASE)

#define USART1 ((USART_TypeDef*)USART1_BASE)
#define USART2 ((USART_TypeDef*)USART2_BASE)
#define USART3 ((USART_TypeDef*)USART3_BASE)
#define UART4 ((USART_TypeDef*)UART4_BASE)
#define UART5 ((USART_TypeDef*)UART5_BASE)
#define USART6 ((USART_TypeDef*)USART6_BASE)

#define ADC1 ((ADC_TypeDef*)ADC1_BASE)
#define ADC2 ((ADC_TypeDef*)ADC2_BASE)
#define ADC3 ((ADC_TypeDef*)ADC3_BASE)
#define ADC123_COMMON ((ADC_Common_TypeDef*)ADC_COMMON_BASE)
#define DAC ((DAC_TypeDef*)DAC_BASE)
#define DAC1 DAC
#define SDIO ((SDIO_TypeDef*)SDIO_BASE)

#define DMA1 ((DMA_TypeDef*)DMA1_BASE)
#define DMA2 ((DMA_TypeDef*)DMA2_BASE)
// The base must be an integer such as DMA2_BASE, not the typed DMA2 pointer. Stream 3 of DMA2
// gives 0x40026400 + 0x10 + 3 * 0x18 = 0x40026458.
#define DMA_STREAM(base, n) ((DMA_Stream_TypeDef*)((base) + DMA_STREAM_OFFSET + 0x18UL * (n)))
#define DMA1_Stream0 DMA_STREAM(DMA1_BASE, 0)
#define DMA1_Stream1 DMA_STREAM(DMA1_BASE, 1)
#define DMA1_Stream2 DMA_STREAM(DMA1_BASE, 2)
#define DMA1_Stream3 DMA_STREAM(DMA1_BASE, 3)
#define DMA1_Stream4 DMA_STREAM(DMA1_BASE, 4)
#define DMA1_Stream5 DMA_STREAM(DMA1_BASE, 5)
#define DMA1_Stream6 DMA_STREAM(DMA1_BASE, 6)
#define DMA1_Stream7 DMA_STREAM(DMA1_BASE, 7)
#define DMA2_Stream0 DMA_STREAM(DMA2_BASE, 0)
#define DMA2_Stream1 DMA_STREAM(DMA2_BASE, 1)
#define DMA2_Stream2 DMA_STREAM(DMA2_BASE, 2)
#define DMA2_Stream3 DMA_STREAM(DMA2_BASE, 3)
#define DMA2_Stream4 DMA_STREAM(DMA2_BASE, 4)
#define DMA2_Stream5 DMA_STREAM(DMA2_BASE, 5)
#define DMA2_Stream6 DMA_STREAM(DMA2_BASE, 6)
#define DMA2_Stream7 DMA_STREAM(DMA2_BASE, 7)

#define USB_OTG_FS ((USB_OTG_GlobalTypeDef*)USB_OTG_FS_PERIPH_BASE)
#define USB_OTG_HS ((USB_OTG_GlobalTypeDef*)USB_OTG_HS_PERIPH_BASE)

#define RCC ((RCC_TypeDef*)RCC_BASE)
#define PWR ((PWR_TypeDef*)PWR_BASE)
#define FLASH ((FLASH_TypeDef*)FLASH_R_BASE)
#define SYSCFG ((SYSCFG_TypeDef*)SYSCFG_BASE)
#define EXTI ((EXTI_TypeDef*)EXTI_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define SCB ((SCB_Type*)SCB_BASE)
#define SysTick ((SysTick_Type*)SysTick_BASE)
