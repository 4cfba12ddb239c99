@ Test program of the exception model (see exception_test.cpp). Its bytes are
@ in the test; to change it: arm-none-eabi-as exception_program.s -o p.o &&
@ arm-none-eabi-ld -Ttext=0x08000000 p.o -o p.elf && arm-none-eabi-objcopy -O binary
@ p.elf p.bin, then put the words of p.bin in the test.
@ Parameters at 0x20000000: +0 AIRCR value, +4 the line thread mode pends,
@ +8 the line IRQ0 pends (0xFF none), +12 the line IRQ1 pends. Results:
@ +0x30/+0x34 LR at entry of IRQ0/IRQ1, +0x38 SysTick count, +0x3C FPSCR
@ after, +0x40 log count then codes, +0x100 s0-s15 after.
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb
  .section .text
vectors:
  .word 0x20002000
  .word reset + 1
  .rept 13
  .word hang + 1
  .endr
  .word systick + 1
  .word irq0 + 1
  .word irq1 + 1
reset:
  ldr r0, =0x20000000
  ldr r1, [r0]
  ldr r2, =0xE000ED0C
  str r1, [r2]
  ldr r2, =0xE000ED88
  ldr r1, =0x00F00000
  str r1, [r2]
  ldr r2, =0xE000E400
  movs r1, #0x80
  strb r1, [r2]
  movs r1, #0x40
  strb r1, [r2, #1]
  ldr r2, =0xE000E100
  movs r1, #3
  str r1, [r2]
  ldr r3, =fpvalues
  vldmia r3, {s0-s15}
  ldr r1, =0x03C00000
  vmsr fpscr, r1
  ldr r1, [r0, #4]
  movs r3, #1
  lsls r3, r1
  ldr r2, =0xE000E200
  str r3, [r2]
  dsb
  isb
after:
  ldr r3, =0x20000100
  vstmia r3, {s0-s15}
  vmrs r1, fpscr
  str r1, [r0, #0x3C]
done:
  b done
log:
  ldr r2, =0x20000040
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
  str r1, [r2, r3, lsl #2]
  bx lr
pend:
  cmp r1, #0xFF
  beq 1f
  movs r3, #1
  lsls r3, r1
  ldr r2, =0xE000E200
  str r3, [r2]
  dsb
  isb
1:
  bx lr
irq0:
  push {r4, lr}
  ldr r2, =0x20000030
  str lr, [r2]
  movs r1, #0x10
  bl log
  ldr r3, =fpjunk
  vldmia r3, {s0-s15}
  movs r1, #0
  vmsr fpscr, r1
  ldr r0, =0x20000000
  ldr r1, [r0, #8]
  bl pend
  movs r1, #0x11
  bl log
  pop {r4, pc}
irq1:
  push {r4, lr}
  ldr r2, =0x20000034
  str lr, [r2]
  movs r1, #0x20
  bl log
  ldr r0, =0x20000000
  ldr r1, [r0, #12]
  bl pend
  movs r1, #0x21
  bl log
  pop {r4, pc}
systick:
  ldr r2, =0x20000038
  ldr r3, [r2]
  adds r3, #1
  str r3, [r2]
  bx lr
hang:
  b hang
  .ltorg
  .align 2
fpvalues:
  .float 1.5, -2.25, 3.0, 4.125, 5.5, 6.75, 7.0, 8.5, 9.25, 10.0, 11.5, 12.75, 13.0, 14.5, 15.25, 16.0
fpjunk:
  .rept 16
  .word 0xDEADBEEF
  .endr
