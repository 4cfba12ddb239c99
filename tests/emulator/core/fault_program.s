@ Test program of the fault model and the cycle model (see fault_test.cpp).
@ Its words are in fault_program.h; to change it: arm-none-eabi-as
@ fault_program.s -o p.o && arm-none-eabi-ld -Ttext=0x08000000 p.o -o p.elf &&
@ arm-none-eabi-objcopy -O binary p.elf p.bin, then put the words of p.bin
@ and the case addresses (arm-none-eabi-nm p.elf) in the header.
@ Each case starts at its own label with r4 = 0x20000000 (scratch RAM);
@ the test puts the PC there. Handlers: the faults loop where they are;
@ SVC uses the FPU, sets FAULTMASK, pends PendSV and returns; PendSV keeps
@ CONTROL at +20, counts at +16 and returns; IRQ0 counts at +28, waits
@ for a word at +24 (cleared then) and returns.
  .syntax unified
  .cpu cortex-m33
  .fpu fpv5-d16
  .thumb
vectors:
  .word 0x20002000
  .word hang + 1
  .word hang + 1     @ NMI
  .word hardfault + 1
  .word memmanage + 1
  .word busfault + 1
  .word usagefault + 1
  .rept 4
  .word hang + 1
  .endr
  .word svc + 1      @ 11
  .word hang + 1
  .word hang + 1
  .word pendsv + 1   @ 14
  .word hang + 1     @ SysTick
  .word irq0 + 1
hang:
  b hang
hardfault:
  b hardfault
memmanage:
  b memmanage
busfault:
  b busfault
usagefault:
  b usagefault
svc:
  vmov s0, r0
  cpsid f
  ldr r0, =0xE000ED04
  ldr r1, =0x10000000
  str r1, [r0]
  bx lr
pendsv:
  mrs r1, control
  str r1, [r4, #20]
  ldr r0, [r4, #16]
  adds r0, #1
  str r0, [r4, #16]
  bx lr
irq0:
  ldr r0, [r4, #28]
  adds r0, #1
  str r0, [r4, #28]
1:
  ldr r0, [r4, #24]
  cmp r0, #0
  beq 1b
  movs r0, #0
  str r0, [r4, #24]
  bx lr
  .ltorg
  .align 2
  .global case_lda, case_vsel, case_vadd_f64, case_vcvt_f64, case_vrintz, case_vadd, case_mcr
  .global case_udf, case_bx_even, case_sdiv, case_unmapped, case_fetch, case_svc, case_pendsv, case_ldrd, case_ldr_odd, case_ok
case_lda:
  movs r0, #1
  lda r1, [r4]
  b .
case_vsel:
  movs r0, #1
  vseleq.f32 s0, s1, s2
  b .
case_vadd_f64:
  vadd.f64 d0, d1, d2
  b .
case_vcvt_f64:
  movs r0, #1
  vcvt.f64.f32 d0, s0
  b .
case_vrintz:
  vrintz.f32 s0, s1
  b .
case_vadd:
  movs r0, #1
  vadd.f32 s0, s1, s2
  b .
case_mcr:
  mcr p0, 0, r0, c0, c0, 0
  b .
case_udf:
  movs r0, #1
  udf #3
  b .
case_bx_even:
  ldr r3, =case_ok
  bic r3, r3, #1
  bx r3
case_sdiv:
  movs r1, #7
  movs r2, #0
  sdiv r0, r1, r2
  str r0, [r4, #4]
  b .
case_unmapped:
  ldr r3, =0x30000000
  movs r0, #1
  ldr r1, [r3, #8]
  b .
case_fetch:
  ldr r3, =0x30000001
  blx r3
  b .
case_svc:
  svc #0
  str r0, [r4, #8]
  b .
case_pendsv:
  ldr r0, =0xE000ED04
  ldr r1, =0x10000000
  str r1, [r0]
  dsb
  isb
  b .
case_ldrd:
  adds r3, r4, #2
  ldrd r0, r1, [r3]
  b .
case_ldr_odd:
  adds r3, r4, #1
  ldr r0, [r3]
  b .
case_ok:
  b .
  .ltorg
