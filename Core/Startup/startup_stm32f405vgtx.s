/* Reset entry, default handler and vector table of the STM32F405VG. */

  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

/* Reset: stack, .data from flash, .bss cleared, SystemInit, the C library's
   constructors, main. */
  .section .text.Reset_Handler,"ax",%progbits
  .global Reset_Handler
  .type Reset_Handler, %function
Reset_Handler:
  ldr   r0, =_estack
  mov   sp, r0

  ldr   r0, =_sdata
  ldr   r1, =_edata
  ldr   r2, =_sidata
1:
  cmp   r0, r1
  bhs   2f
  ldr   r3, [r2], #4
  str   r3, [r0], #4
  b     1b
2:
  ldr   r0, =_sbss
  ldr   r1, =_ebss
  movs  r3, #0
3:
  cmp   r0, r1
  bhs   4f
  str   r3, [r0], #4
  b     3b
4:
  bl    SystemInit
  bl    __libc_init_array
  bl    main
  bx    lr
  .size Reset_Handler, .-Reset_Handler

/* __libc_init_array calls _init before the .init_array entries. The image
   is linked without the toolchain's start files (crti/crtn, crtbegin/crtend:
   no frame tables to register, no transactional-memory clones), so _init
   has nothing to do. */
  .section .text._init,"ax",%progbits
  .global _init
  .type _init, %function
_init:
  bx    lr
  .size _init, .-_init

/* Every exception without a handler of its own ends here, for good. */
  .section .text.Default_Handler,"ax",%progbits
  .global Default_Handler
  .type Default_Handler, %function
Default_Handler:
  b     Default_Handler
  .size Default_Handler, .-Default_Handler

/* Word 0: initial stack pointer; 1-15: system exceptions; 16-97: the 82
   interrupt lines. Reserved words and missing lines are 0. */
  .section .isr_vector,"a",%progbits
  .global g_pfnVectors
  .type g_pfnVectors, %object
g_pfnVectors:
  .word _estack
  .word Reset_Handler
  .word NMI_Handler
  .word HardFault_Handler
  .word MemManage_Handler
  .word BusFault_Handler
  .word UsageFault_Handler
  .word 0
  .word 0
  .word 0
  .word 0
  .word SVC_Handler
  .word DebugMon_Handler
  .word 0
  .word PendSV_Handler
  .word SysTick_Handler
  .word WWDG_IRQHandler               /* 0 */
  .word PVD_IRQHandler
  .word TAMP_STAMP_IRQHandler
  .word RTC_WKUP_IRQHandler
  .word FLASH_IRQHandler
  .word RCC_IRQHandler
  .word EXTI0_IRQHandler
  .word EXTI1_IRQHandler
  .word EXTI2_IRQHandler              /* 8 */
  .word EXTI3_IRQHandler
  .word EXTI4_IRQHandler              /* 10 */
  .word DMA1_Stream0_IRQHandler
  .word DMA1_Stream1_IRQHandler
  .word DMA1_Stream2_IRQHandler
  .word DMA1_Stream3_IRQHandler
  .word DMA1_Stream4_IRQHandler
  .word DMA1_Stream5_IRQHandler
  .word DMA1_Stream6_IRQHandler
  .word ADC_IRQHandler
  .word CAN1_TX_IRQHandler
  .word CAN1_RX0_IRQHandler           /* 20 */
  .word CAN1_RX1_IRQHandler
  .word CAN1_SCE_IRQHandler
  .word EXTI9_5_IRQHandler            /* 23 */
  .word TIM1_BRK_TIM9_IRQHandler
  .word TIM1_UP_TIM10_IRQHandler      /* 25 */
  .word TIM1_TRG_COM_TIM11_IRQHandler
  .word TIM1_CC_IRQHandler
  .word TIM2_IRQHandler
  .word TIM3_IRQHandler
  .word TIM4_IRQHandler               /* 30 */
  .word I2C1_EV_IRQHandler
  .word I2C1_ER_IRQHandler
  .word I2C2_EV_IRQHandler
  .word I2C2_ER_IRQHandler
  .word SPI1_IRQHandler
  .word SPI2_IRQHandler
  .word USART1_IRQHandler
  .word USART2_IRQHandler
  .word USART3_IRQHandler
  .word EXTI15_10_IRQHandler          /* 40 */
  .word RTC_Alarm_IRQHandler
  .word OTG_FS_WKUP_IRQHandler
  .word TIM8_BRK_TIM12_IRQHandler
  .word TIM8_UP_TIM13_IRQHandler
  .word TIM8_TRG_COM_TIM14_IRQHandler
  .word TIM8_CC_IRQHandler
  .word DMA1_Stream7_IRQHandler
  .word FSMC_IRQHandler
  .word SDIO_IRQHandler
  .word TIM5_IRQHandler               /* 50 */
  .word SPI3_IRQHandler
  .word UART4_IRQHandler
  .word UART5_IRQHandler
  .word TIM6_DAC_IRQHandler           /* 54 */
  .word TIM7_IRQHandler
  .word DMA2_Stream0_IRQHandler
  .word DMA2_Stream1_IRQHandler
  .word DMA2_Stream2_IRQHandler
  .word DMA2_Stream3_IRQHandler       /* 59 */
  .word DMA2_Stream4_IRQHandler       /* 60 */
  .word 0                             /* 61: not on this chip */
  .word 0                             /* 62: not on this chip */
  .word CAN2_TX_IRQHandler
  .word CAN2_RX0_IRQHandler
  .word CAN2_RX1_IRQHandler
  .word CAN2_SCE_IRQHandler
  .word OTG_FS_IRQHandler
  .word DMA2_Stream5_IRQHandler
  .word DMA2_Stream6_IRQHandler       /* 69 */
  .word DMA2_Stream7_IRQHandler       /* 70 */
  .word USART6_IRQHandler
  .word I2C3_EV_IRQHandler
  .word I2C3_ER_IRQHandler
  .word OTG_HS_EP1_OUT_IRQHandler
  .word OTG_HS_EP1_IN_IRQHandler
  .word OTG_HS_WKUP_IRQHandler
  .word OTG_HS_IRQHandler
  .word 0                             /* 78: not on this chip */
  .word 0                             /* 79: not on this chip */
  .word RNG_IRQHandler                /* 80 */
  .word FPU_IRQHandler                /* 81 */
  .size g_pfnVectors, .-g_pfnVectors

  /* 98 words, or the table is wrong. */
  .if (. - g_pfnVectors) != 98 * 4
  .error "vector table must hold 98 words"
  .endif

/* Every handler name falls back to Default_Handler unless the firmware
   defines it. */
  .macro weak_handler name
  .weak \name
  .thumb_set \name, Default_Handler
  .endm

  weak_handler NMI_Handler
  weak_handler HardFault_Handler
  weak_handler MemManage_Handler
  weak_handler BusFault_Handler
  weak_handler UsageFault_Handler
  weak_handler SVC_Handler
  weak_handler DebugMon_Handler
  weak_handler PendSV_Handler
  weak_handler SysTick_Handler
  weak_handler WWDG_IRQHandler
  weak_handler PVD_IRQHandler
  weak_handler TAMP_STAMP_IRQHandler
  weak_handler RTC_WKUP_IRQHandler
  weak_handler FLASH_IRQHandler
  weak_handler RCC_IRQHandler
  weak_handler EXTI0_IRQHandler
  weak_handler EXTI1_IRQHandler
  weak_handler EXTI2_IRQHandler
  weak_handler EXTI3_IRQHandler
  weak_handler EXTI4_IRQHandler
  weak_handler DMA1_Stream0_IRQHandler
  weak_handler DMA1_Stream1_IRQHandler
  weak_handler DMA1_Stream2_IRQHandler
  weak_handler DMA1_Stream3_IRQHandler
  weak_handler DMA1_Stream4_IRQHandler
  weak_handler DMA1_Stream5_IRQHandler
  weak_handler DMA1_Stream6_IRQHandler
  weak_handler ADC_IRQHandler
  weak_handler CAN1_TX_IRQHandler
  weak_handler CAN1_RX0_IRQHandler
  weak_handler CAN1_RX1_IRQHandler
  weak_handler CAN1_SCE_IRQHandler
  weak_handler EXTI9_5_IRQHandler
  weak_handler TIM1_BRK_TIM9_IRQHandler
  weak_handler TIM1_UP_TIM10_IRQHandler
  weak_handler TIM1_TRG_COM_TIM11_IRQHandler
  weak_handler TIM1_CC_IRQHandler
  weak_handler TIM2_IRQHandler
  weak_handler TIM3_IRQHandler
  weak_handler TIM4_IRQHandler
  weak_handler I2C1_EV_IRQHandler
  weak_handler I2C1_ER_IRQHandler
  weak_handler I2C2_EV_IRQHandler
  weak_handler I2C2_ER_IRQHandler
  weak_handler SPI1_IRQHandler
  weak_handler SPI2_IRQHandler
  weak_handler USART1_IRQHandler
  weak_handler USART2_IRQHandler
  weak_handler USART3_IRQHandler
  weak_handler EXTI15_10_IRQHandler
  weak_handler RTC_Alarm_IRQHandler
  weak_handler OTG_FS_WKUP_IRQHandler
  weak_handler TIM8_BRK_TIM12_IRQHandler
  weak_handler TIM8_UP_TIM13_IRQHandler
  weak_handler TIM8_TRG_COM_TIM14_IRQHandler
  weak_handler TIM8_CC_IRQHandler
  weak_handler DMA1_Stream7_IRQHandler
  weak_handler FSMC_IRQHandler
  weak_handler SDIO_IRQHandler
  weak_handler TIM5_IRQHandler
  weak_handler SPI3_IRQHandler
  weak_handler UART4_IRQHandler
  weak_handler UART5_IRQHandler
  weak_handler TIM6_DAC_IRQHandler
  weak_handler TIM7_IRQHandler
  weak_handler DMA2_Stream0_IRQHandler
  weak_handler DMA2_Stream1_IRQHandler
  weak_handler DMA2_Stream2_IRQHandler
  weak_handler DMA2_Stream3_IRQHandler
  weak_handler DMA2_Stream4_IRQHandler
  weak_handler CAN2_TX_IRQHandler
  weak_handler CAN2_RX0_IRQHandler
  weak_handler CAN2_RX1_IRQHandler
  weak_handler CAN2_SCE_IRQHandler
  weak_handler OTG_FS_IRQHandler
  weak_handler DMA2_Stream5_IRQHandler
  weak_handler DMA2_Stream6_IRQHandler
  weak_handler DMA2_Stream7_IRQHandler
  weak_handler USART6_IRQHandler
  weak_handler I2C3_EV_IRQHandler
  weak_handler I2C3_ER_IRQHandler
  weak_handler OTG_HS_EP1_OUT_IRQHandler
  weak_handler OTG_HS_EP1_IN_IRQHandler
  weak_handler OTG_HS_WKUP_IRQHandler
  weak_handler OTG_HS_IRQHandler
  weak_handler RNG_IRQHandler
  weak_handler FPU_IRQHandler
