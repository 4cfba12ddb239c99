@ Hand-made image for core_cases_test.cpp, assembled and linked when the
@ tests are built. Each case starts at its label (the test puts the PC
@ there) and ends in a loop. The fault handlers record what the image
@ would see into `seen`: IPSR, CFSR, HFSR, the stacked PC and xPSR, SHCSR,
@ MMFAR, BFAR. Cycle cases store DWT_CYCCNT differences into `cycles`.
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb
  .text
vectors:
  .word 0x20008000
  .word hang + 1
  .word hang + 1       @ NMI
  .word fault + 1      @ HardFault
  .word fault + 1      @ MemManage
  .word fault + 1      @ BusFault
  .word fault + 1      @ UsageFault
  .rept 4
  .word hang + 1
  .endr
  .word svc + 1        @ 11
  .word hang + 1
  .word hang + 1
  .word pendsv + 1     @ 14
  .word systick + 1    @ 15

  .thumb_func
hang:
  b hang

  .thumb_func
fault:
  tst lr, #4
  ite eq
  mrseq r12, msp
  mrsne r12, psp
  ldr r0, =seen
  mrs r1, ipsr
  str r1, [r0, #0]
  ldr r2, =0xE000ED24
  ldr r1, [r2, #0]     @ SHCSR
  str r1, [r0, #20]
  ldr r1, [r2, #4]     @ CFSR
  str r1, [r0, #4]
  ldr r1, [r2, #8]     @ HFSR
  str r1, [r0, #8]
  ldr r1, [r2, #16]    @ MMFAR
  str r1, [r0, #24]
  ldr r1, [r2, #20]    @ BFAR
  str r1, [r0, #28]
  ldr r1, [r12, #24]
  str r1, [r0, #12]
  ldr r1, [r12, #28]
  str r1, [r0, #16]
  b .

  .thumb_func
systick:
  ldr r0, =ticks
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  bx lr

@ Returns with an EXC_RETURN value the architecture does not have.
  .thumb_func
svc:
  ldr lr, =0xFFFFFFF5
  bx lr
  .ltorg

@ Its first instruction reads the cycle counter: entry cycles. With r10
@ set, it then runs one FPU instruction and records at r10 FPCCR before it,
@ FPCAR, the cycles of the block holding it, and FPCCR after it.
  .thumb_func
pendsv:
  ldr r1, [r2]
  subs r1, r1, r0
  str r1, [r9]
  cmp r10, #0
  beq 1f
  ldr r3, =0xE000EF34
  ldr r5, [r3]
  str r5, [r10, #0]
  ldr r5, [r3, #4]
  str r5, [r10, #4]
  b 2f
2:
  ldr r0, [r2]
  vmov s1, r1
  b 3f
3:
  ldr r1, [r2]
  subs r1, r1, r0
  str r1, [r10, #8]
  ldr r5, [r3]
  str r5, [r10, #12]
1:
  bx lr
  .ltorg

  .macro dwt_on
  ldr r0, =0xE000EDFC  @ DEMCR.TRCENA
  ldr r1, =0x01000000
  str r1, [r0]
  ldr r0, =0xE0001000  @ DWT_CTRL.CYCCNTENA
  movs r1, #1
  str r1, [r0]
  ldr r0, =0xE000ED88  @ CPACR: FPU on
  ldr r1, =0x00F00000
  str r1, [r0]
  ldr r2, =0xE0001004
  ldr r9, =cycles
  ldr r4, =0x20001000
  dsb
  isb
  .endm
  @ A read of the counter opening a block, and a branch to one closing it:
  @ LDR 2 + B (1 + P) around the sequence.
  .macro begin
  b 1f
1:
  ldr r0, [r2]
  .endm
  .macro end
  b 2f
2:
  ldr r1, [r2]
  subs r1, r1, r0
  str r1, [r9]
  b .
  .ltorg
  .endm

  .global case_tbb, case_tbh, case_vldr_f64, case_vstr_f64, case_straight, case_entry, case_fp_entry
  .global case_fp_entry_eager, case_fp_entry_saved, case_straight_divide
case_tbb:              @ 2 + P
  dwt_on
  movs r3, #0
  begin
  tbb [pc, r3]
  .byte 1, 1
  end
case_tbh:              @ 2 + P
  dwt_on
  movs r3, #0
  begin
  tbh [pc, r3, lsl #1]
  .hword 2, 2
  end
case_vldr_f64:         @ 3
  dwt_on
  begin
  vldr d0, [r4]
  end
case_vstr_f64:         @ 3
  dwt_on
  begin
  vstr d0, [r4]
  end
@ No branch between the two reads: the second sees the first (2) and four
@ multiplies (1 each).
case_straight:
  dwt_on
  b 1f
1:
  ldr r0, [r2]
  muls r5, r5, r5
  muls r6, r6, r6
  muls r7, r7, r7
  muls r3, r3, r3
  ldr r1, [r2]
  subs r1, r1, r0
  str r1, [r9]
  b .
@ The same around a divide of the most quotient bits: 2 and 12.
case_straight_divide:
  dwt_on
  mvn r6, #0
  movs r7, #1
  b 1f
1:
  ldr r0, [r2]
  udiv r5, r6, r7
  ldr r1, [r2]
  subs r1, r1, r0
  str r1, [r9]
  b .
  .ltorg
@ PendSV's entry, 12 cycles, measured from the read before the ICSR write
@ (LDR 2, STR 1, DSB 1, ISB 1 + P). With FP context (CONTROL.FPCA) and
@ FPCCR at its reset value (ASPEN and LSPEN) the entry reserves the FP
@ frame but stacks nothing: 12 all the same. Without LSPEN the entry
@ stacks the FP registers at once; with it, the handler's first FPU
@ instruction does (case_fp_entry_saved, r10 set).
case_fp_entry_eager:
  ldr r0, =0xE000EF34  @ FPCCR: ASPEN only
  ldr r1, =0x80000000
  str r1, [r0]
  b case_fp_entry
case_fp_entry_saved:
  ldr r10, =lazy
case_fp_entry:
  dwt_on
  vmov s0, r0
  b 3f
case_entry:
  dwt_on
3:
  ldr r3, =0xE000ED04
  ldr r5, =0x10000000
  b 1f
1:
  ldr r0, [r2]
  str r5, [r3]
  dsb
  isb
  b .
  .ltorg

  .global case_vlstm, case_vlldm, case_fetch_peripheral, case_fetch_system, case_bx_even
@ With the FPU on, so that only the encoding is at fault.
case_vlstm:            @ ARMv8-M lazy FP state save: not in ARMv7-M
  dwt_on
  .global vlstm_at
vlstm_at:
  .inst.w 0xec200a00   @ vlstm r0
  b .
case_vlldm:
  dwt_on
  .global vlldm_at
vlldm_at:
  .inst.w 0xec300a00   @ vlldm r0
  b .
  .ltorg
@ The peripheral and system regions are execute-never in the default
@ memory map: MemManage IACCVIOL, not a bus error.
case_fetch_peripheral:
  ldr r3, =0x40000001
  blx r3
  b .
case_fetch_system:
  ldr r3, =0xE000E001
  blx r3
  b .
@ A branch to an even address clears EPSR.T; the frame keeps it clear.
case_bx_even:
  ldr r3, =1f
  bic r3, r3, #1
  bx r3
1:
  b .
  .ltorg

  .global case_exclusive, case_wfi, case_bitband
@ An exception between LDREX and STREX clears the local monitor, so the
@ STREX fails (1 in `result`).
case_exclusive:
  dwt_on
  ldr r3, =0xE000ED04
  ldr r5, =0x10000000
  ldr r6, =result
  ldrex r0, [r4]
  str r5, [r3]         @ pend PendSV
  dsb
  isb
  strex r1, r0, [r4]
  str r1, [r6]
  b .
@ WFI sleeps until SysTick (16000 cycles at the reset clock) wakes the core
@ and its handler has run.
case_wfi:
  dwt_on
  ldr r3, =0xE000E010
  ldr r0, =15999
  str r0, [r3, #4]     @ LOAD
  movs r0, #0
  str r0, [r3, #8]     @ VAL
  movs r0, #7
  str r0, [r3]         @ processor clock, interrupt, enable
  b 1f
1:
  ldr r0, [r2]
  wfi
  b 2f
2:
  ldr r1, [r2]
  subs r1, r1, r0
  str r1, [r9]
  ldr r0, =ticks
  ldr r0, [r0]
  ldr r6, =result
  str r0, [r6]
  cpsid i
  b .
@ The SRAM bit-band alias: a word per bit of 0x20000000-0x200FFFFF. A bit
@ set (9 in `result`), then cleared alone (`seen`).
case_bitband:
  ldr r3, =0x22000000 + (0x1000 * 32) + (3 * 4)  @ bit 3 of 0x20001000
  ldr r4, =0x20001000
  movs r0, #1
  str r0, [r3]
  ldr r0, [r4]
  ldr r1, [r3]
  adds r0, r0, r1      @ 8 + 1
  ldr r6, =result
  str r0, [r6]
  movs r0, #0x49       @ bit 3 with bits 0 and 6, which stay
  str r0, [r4]
  movs r0, #0
  str r0, [r3]
  ldr r0, [r4]
  ldr r6, =seen
  str r0, [r6]         @ 0x41
  b .
  .ltorg

  .global case_sram_code
@ A function in SRAM, run, then changed by a halfword store and run again:
@ the second call runs the new instruction (1 in `result`, 7 in `seen`).
case_sram_code:
  ldr r4, =0x20002000
  ldr r0, =0x47702001  @ movs r0, #1; bx lr
  str r0, [r4]
  dsb
  isb
  adds r5, r4, #1
  blx r5
  ldr r6, =result
  str r0, [r6]
  movw r1, #0x2007     @ movs r0, #7
  strh r1, [r4]
  dsb
  isb
  blx r5
  ldr r6, =seen
  str r0, [r6]
  b .
  .ltorg

  .global case_invalid_return, case_return_in_thread
@ An exception return with a reserved EXC_RETURN value: UsageFault INVPC.
case_invalid_return:
  svc #0
  b .
@ In thread mode an EXC_RETURN value is an address like any other, in the
@ execute-never system region: MemManage IACCVIOL.
case_return_in_thread:
  ldr r0, =0xFFFFFFF9
  bx r0
  .ltorg

  .global case_ldrexh, case_ldrexh_odd
@ Halfword exclusives need halfword alignment only: 2 in `result`.
case_ldrexh:
  ldr r3, =0x20001002
  ldr r6, =result
  ldrexh r0, [r3]
  movs r0, #2
  strexh r1, r0, [r3]
  ldrh r0, [r3]
  str r0, [r6]
  b .
@ An odd address is UNALIGNED whatever CCR.UNALIGN_TRP says.
case_ldrexh_odd:
  ldr r3, =0x20001001
  ldrexh r0, [r3]
  b .
  .ltorg

  .global case_bkpt, case_id_registers
@ BKPT with no debugger: HardFault, HFSR.DEBUGEVT.
case_bkpt:
  movs r0, #1
  bkpt #0
  b .
@ MPU_TYPE (eight regions), MVFR0 (single precision, divide, square root)
@ and DBGMCU_IDCODE's device (0x413) into `seen`.
case_id_registers:
  ldr r6, =seen
  ldr r3, =0xE000ED90
  ldr r0, [r3]
  str r0, [r6, #0]
  ldr r3, =0xE000EF40
  ldr r0, [r3]
  str r0, [r6, #4]
  ldr r3, =0xE0042000
  ldr r0, [r3]
  ubfx r0, r0, #0, #12
  str r0, [r6, #8]
  b .
  .ltorg

  .global case_store_unmapped, case_store_unmapped_precise
@ A store past the end of SRAM goes through the write buffer: the bus error
@ comes back after the core has gone on, IMPRECISERR without BFAR. With
@ ACTLR.DISDEFWBUF the same store is PRECISERR with BFAR.
case_store_unmapped_precise:
  ldr r0, =0xE000E008  @ ACTLR
  movs r1, #2          @ DISDEFWBUF
  str r1, [r0]
  dsb
  isb
case_store_unmapped:
  ldr r3, =0x20020000
  movs r0, #1
  str r0, [r3, #8]
  b .
  .ltorg

  .bss
  .align 2
  .global seen, cycles, result, ticks, lazy
seen:
  .space 32
cycles:
  .space 4
result:
  .space 4
ticks:
  .space 4
lazy:
  .space 16
