@ Test program of the cycle model (see cycle_test.cpp): each case reads
@ DWT_CYCCNT as the first instruction of a block, runs its sequence, branches
@ to a block that reads it again, and stores the difference at [r4]. The
@ difference holds the first read (LDR, 2), the sequence, and the branch
@ (B, 1 + P). Words and case addresses in cycle_program.h; to change it:
@ as fault_program.s says.
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb
vectors:
  .word 0x20002000
  .word hang + 1
hang:
  b hang

  .macro begin
  ldr r2, =0xE0001004
  b 1f
1:
  ldr r0, [r2]
  .endm
  .macro end
  b 2f
2:
  ldr r1, [r2]
  subs r0, r1, r0
  str r0, [r4]
  b .
  .ltorg
  .endm

  .global case_alu, case_loads, case_store, case_push_pop, case_mul_mla, case_udiv_small
  .global case_udiv_large, case_fpu, case_vdiv_vsqrt, case_taken, case_not_taken, case_flash
case_alu:          @ 4 x 1
  begin
  movs r3, #1
  adds r3, #2
  lsls r3, r3, #3
  eors r3, r3
  end
case_loads:        @ 1, then three loads pipelined: 3 + 1
  begin
  movs r3, #0
  ldr r5, [r4, #4]
  ldr r6, [r4, #8]
  ldr r7, [r4, #12]
  end
case_store:        @ 1, STR immediate 1, STR register 2
  begin
  movs r3, #0
  str r3, [r4, #4]
  movs r5, #8
  str r3, [r4, r5]
  end
case_push_pop:     @ 1 + 4 each
  begin
  push {r4, r5, r6, r7}
  pop {r4, r5, r6, r7}
  end
case_mul_mla:      @ MUL 1, MLA 2
  begin
  muls r3, r3, r3
  mla r5, r3, r3, r3
  end
case_udiv_small:   @ dividend below divisor: 2
  begin
  movs r3, #3
  movs r5, #7
  udiv r6, r3, r5
  end
case_udiv_large:   @ 32 quotient bits: the 12 at most
  begin
  movs r3, #0
  subs r3, #1
  movs r5, #1
  udiv r6, r3, r5
  end
case_fpu:          @ VADD 1, VMUL 1, VMLA 3, VMOV 1
  begin
  vadd.f32 s0, s1, s2
  vmul.f32 s3, s4, s5
  vmla.f32 s6, s7, s8
  vmov s9, r3
  end
case_vdiv_vsqrt:   @ 14 each
  begin
  vdiv.f32 s0, s1, s2
  vsqrt.f32 s3, s4
  end
case_taken:        @ CMP 1, BEQ taken 1 + P, then the target's MOVS 1
  begin
  cmp r0, r0
  beq 3f
  nop
3:
  movs r3, #0
  end
case_not_taken:    @ CMP 1, BNE not taken 1, MOVS 1
  begin
  cmp r0, r0
  bne 3f
  movs r3, #0
3:
  end
  .align 4
case_flash:        @ ALU 1 x 8, the block reaching into the next flash line
  begin
  movs r3, #1
  movs r3, #1
  movs r3, #1
  movs r3, #1
  movs r3, #1
  movs r3, #1
  movs r3, #1
  movs r3, #1
  end
