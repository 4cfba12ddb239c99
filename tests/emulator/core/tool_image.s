@ The smallest image for the command line: a vector table and a reset
@ handler whose first instruction is an ARMv8-M load-acquire. Built for the
@ Cortex-M4 it runs into UNDEFINSTR; built with V8M defined (Cortex-M33
@ build attributes) it is refused before it runs.
  .syntax unified
.ifdef V8M
  .cpu cortex-m33
.else
  .cpu cortex-m4
  .fpu fpv4-sp-d16
.endif
  .thumb
  .global reset
vectors:
  .word 0x20002000
  .word reset + 1
reset:
  ldr r0, =0x20000000
  .inst.w 0xe8d01faf  @ lda r1, [r0]
  b .
  .ltorg
