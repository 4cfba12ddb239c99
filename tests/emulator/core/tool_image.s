@ The smallest image for the command line: a vector table and a reset
@ handler whose first instruction is an ARMv8-M load-acquire. Built for the
@ Cortex-M4, or for a core whose instruction set the M4 contains (M3, M0),
@ it runs into UNDEFINSTR; built for another core or FPU (V8M: Cortex-M33,
@ A9: Cortex-A9, M7: Cortex-M7 with FPv5) it is refused before it runs.
@ With HANDLERS defined it has fault handlers, which loop where they are;
@ with RAMDATA an initialised word linked into RAM with no load address in
@ flash.
  .syntax unified
.ifdef V8M
  .cpu cortex-m33
.else
.ifdef M3
  .cpu cortex-m3
.else
.ifdef M0
  .cpu cortex-m0
.else
.ifdef A9
  .cpu cortex-a9
.else
.ifdef M7
  .cpu cortex-m7
  .fpu fpv5-d16
.else
  .cpu cortex-m4
  .fpu fpv4-sp-d16
.endif
.endif
.endif
.endif
.endif
  .thumb
  .global reset
vectors:
  .word 0x20002000
  .word reset + 1
.ifdef HANDLERS
  .rept 5              @ NMI, HardFault, MemManage, BusFault, UsageFault
  .word hang + 1
  .endr
hang:
  b hang
.endif
.ifdef RAMDATA
  .data
  .word 1
  .text
.endif
reset:
  ldr r0, =0x20000000
  .inst.w 0xe8d01faf  @ lda r1, [r0]
  b .
  .ltorg
