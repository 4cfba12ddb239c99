@ Test program of polling-loop skipping (see poll_test.cpp): each case polls
@ the test's flag register at 0x40000000 until it reads non-zero or a
@ counter runs out, with r4 = 0x20000000 (scratch RAM) set by the test,
@ then polls the register at 0x40000004, whose reads never hold still.
@ IRQ 0 counts at +12 and returns. Words and case addresses in
@ poll_program.h; to change it: as fault_program.s says.
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb
vectors:
  .word 0x20002000
  .word hang + 1
  .rept 14
  .word hang + 1
  .endr
  .word irq0 + 1
hang:
  b hang
done:
  ldr r1, [r0, #4]
  b done

@ Counts down from 3000, leaves the count at +0; the flag as read at +4.
down_count:
  ldr r0, =0x40000000
  movw r5, #3000
1:
  ldr r1, [r0]
  str r1, [r4, #4]
  cbnz r1, 2f
  subs r5, #1
  bne 1b
2:
  str r5, [r4]
  b done

@ Counts up to a bound held in a register.
up_count:
  ldr r0, =0x40000000
  movs r5, #0
  movw r6, #2500
1:
  adds r5, #1
  ldr r1, [r0]
  cmp r1, #0
  bne 2f
  cmp r5, r6
  bcc 1b
2:
  str r5, [r4]
  b done

@ Counts its passes in RAM: no pass is the same as the last.
in_ram:
  ldr r0, =0x40000000
1:
  ldr r2, [r4, #8]
  adds r2, #1
  str r2, [r4, #8]
  ldr r1, [r0]
  cmp r1, #0
  beq 1b
  b done

@ The flag through the FPU.
through_fpu:
  ldr r0, =0x40000000
  movw r5, #2000
1:
  ldr r1, [r0]
  vmov s0, r1
  vcvt.f32.u32 s1, s0
  vcmp.f32 s1, #0
  vmrs APSR_nzcv, fpscr
  bne 2f
  subs r5, #1
  bne 1b
2:
  str r5, [r4]
  vstr s1, [r4, #4]
  b done

@ The counter also feeds an address: not a loop to skip.
indexed:
  ldr r0, =0x40000000
  movs r5, #0
1:
  ldr r1, [r0]
  str r1, [r4, r5]
  cbnz r1, 2f
  adds r5, #4
  cmp r5, #64
  bne 1b
2:
  str r5, [r4]
  b done

@ Waits for the cycle counter to pass a mark: a core register that moves,
@ though every pass leaves the same registers.
cycle_wait:
  ldr r0, =0xE0001004
  ldr r1, [r0]
  add r1, r1, #2000
1:
  ldr r2, [r0]
  subs r2, r2, r1
  mov.w r2, #0
  bmi 1b
  ldr r2, [r0]
  str r2, [r4]
  ldr r0, =0x40000000
  b done

irq0:
  ldr r3, [r4, #12]
  adds r3, #1
  str r3, [r4, #12]
  bx lr
  .ltorg
