# Checks run inside gdb-multiarch against an image started in QEMU
# (netduinoplus2: STM32F405 core, SysTick, NVIC and TIM2-5 modelled; RCC,
# GPIO, I2C, TIM10, SDIO and USB read as zero). Loaded with `-x`, then
# `python run_check(name, program, port)`; gdb's exit status is the result.
import re

import gdb

NVIC_ISER = 0xE000E100
NVIC_ISPR = 0xE000E200
NVIC_IPR = 0xE000E400
SCB_VTOR = 0xE000ED08
SCB_SHPR3 = 0xE000ED20
SCB_CPACR = 0xE000ED88
TIM2_BASE = 0x40000000
TIM3_BASE = 0x40000400
TIM3_CR1 = TIM3_BASE
TIM3_CCR1 = TIM3_BASE + 0x34
TIM_CCMR1, TIM_CCER, TIM_PSC, TIM_ARR = 0x18, 0x20, 0x28, 0x2C
EXTI_BASE = 0x40013C00
SYSCFG_EXTICR1 = 0x40013808

EXTI2_IRQN = 8
EXTI9_5_IRQN = 23
TIM1_UP_TIM10_IRQN = 25
USART1_IRQN = 37  # no handler of its own in any program
TIM6_DAC_IRQN, DMA2_STREAM3_IRQN, DMA2_STREAM6_IRQN = 54, 59, 69
# Lines enabled at priority 0 besides the tick, per program.
PRIORITY0_LINES = {
    "motor_openloop": (DMA2_STREAM3_IRQN, DMA2_STREAM6_IRQN),
    "motor_pcontrol": (TIM6_DAC_IRQN,),
    "motor_gaintuning": (TIM6_DAC_IRQN,),
}


class CheckFailed(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckFailed(what)
    print("ok   " + what)


def addr(expr):
    return int(gdb.parse_and_eval("(unsigned long)&" + expr))


def func(name):
    return int(gdb.parse_and_eval("(unsigned long)" + name)) & ~1


def u32(a):
    return int.from_bytes(bytes(gdb.selected_inferior().read_memory(a, 4)), "little")


def u8(a):
    return bytes(gdb.selected_inferior().read_memory(a, 1))[0]


def val(expr):
    return gdb.parse_and_eval(expr)


def pc():
    return int(gdb.parse_and_eval("(unsigned long)$pc")) & ~1


class Counter(gdb.Breakpoint):
    """Counts hits without stopping."""

    def __init__(self, location):
        super().__init__(location, internal=True)
        self.hits = 0

    def stop(self):
        self.hits += 1
        return False


class Trap(gdb.Breakpoint):
    """Stops; remembers that it was hit."""

    def __init__(self, location):
        super().__init__(location, internal=True)
        self.hit = False

    def stop(self):
        self.hit = True
        return True


def run_to(location, times=1):
    """Continues until `location` has been reached `times` times. A fault on the way fails."""
    faults = [Trap("HardFault_Handler"), Trap("*" + hex(func("Default_Handler")))]
    bp = Trap(location)
    try:
        for _ in range(times):
            bp.hit = False
            gdb.execute("continue", to_string=True)
            for f in faults:
                if f.hit:
                    raise CheckFailed("fault handler entered at pc %#x on the way to %s" % (pc(), location))
            if not bp.hit:
                raise CheckFailed("stopped at %#x instead of %s" % (pc(), location))
    finally:
        bp.delete()
        for f in faults:
            f.delete()


# ---- checks -----------------------------------------------------------------


def check_startup(program):
    """RAM as main finds it: .data copied, .bss clear, FPU on, vector table placed."""
    run_to("main")
    sdata, edata, sidata = addr("_sdata"), addr("_edata"), addr("_sidata")
    sbss, ebss = addr("_sbss"), addr("_ebss")
    inf = gdb.selected_inferior()
    expect(bytes(inf.read_memory(sdata, edata - sdata)) == bytes(inf.read_memory(sidata, edata - sdata)),
           ".data (%d bytes) equals its flash image" % (edata - sdata))
    expect(not any(bytes(inf.read_memory(sbss, ebss - sbss))), ".bss (%d bytes) is all zero" % (ebss - sbss))
    expect(int(val("SystemCoreClock")) == 16000000, "SystemCoreClock is 16000000")
    expect(int(val("uwTickFreq")) == 1, "uwTickFreq is 1")
    expect(int(val("uwTickPrio")) == 16, "uwTickPrio is 16")
    expect(int(val("uwTick")) == 0, "uwTick is 0")
    expect(int(val("Font_7x10.FontWidth")) == 7 and int(val("Font_7x10.FontHeight")) == 10, "Font_7x10 is 7 x 10")
    expect(int(val("Font_11x18.FontWidth")) == 11 and int(val("Font_11x18.FontHeight")) == 18,
           "Font_11x18 is 11 x 18")
    expect((u32(SCB_CPACR) >> 20) & 0xF == 0xF, "CP10/CP11 full access")
    expect(u32(SCB_VTOR) == 0x08000000, "VTOR at flash base")
    expect(addr("_estack") == 0x20020000 and u32(0x08000000) == 0x20020000, "initial stack pointer 0x20020000")
    # The first pass converts the reference to a duty in floating point; a
    # disabled FPU would end in the fault handler on the way.
    run_to(PASS_START, 2)
    expect(True, "first pass with floating-point drive math ran without a fault")


def check_vectors(program):
    """The table itself: 98 words, zeros where the chip has nothing."""
    base = addr("g_pfnVectors")
    expect(base == 0x08000000, "g_pfnVectors at 0x08000000")
    words = [u32(base + 4 * i) for i in range(98)]
    zeros = [7, 8, 9, 10, 13] + [16 + n for n in (61, 62, 78, 79)]
    expect(all(words[i] == 0 for i in zeros), "reserved words and missing lines hold 0")
    expect(all(words[i] != 0 for i in range(98) if i not in zeros), "every other word is set")
    expect(words[1] & ~1 == func("Reset_Handler") and words[1] & 1, "reset vector is Reset_Handler (Thumb)")
    for name, irq in (("EXTI2_IRQHandler", EXTI2_IRQN), ("EXTI9_5_IRQHandler", EXTI9_5_IRQN),
                      ("TIM1_UP_TIM10_IRQHandler", TIM1_UP_TIM10_IRQN)):
        expect(words[16 + irq] & ~1 == func(name) != func("Default_Handler"), "line %d -> %s" % (irq, name))
    expect(words[16 + USART1_IRQN] & ~1 == func("Default_Handler"), "line %d -> Default_Handler" % USART1_IRQN)


def check_tick(program):
    """The tick runs and HAL_Delay(n) waits n + 1 ticks."""
    run_to("HAL_Delay")
    n = int(val("$r0"))
    ret = int(val("(unsigned long)$lr")) & ~1
    # Step past the delay's own first tick read: stepping holds interrupts
    # off, so the count seen here is the one the delay started from.
    gdb.execute("stepi 12", to_string=True)
    t0 = int(val("uwTick"))
    run_to("*%#x" % ret)
    t1 = int(val("uwTick"))
    expect(n > 0 and t0 > 0, "tick counting before the first loop pause (%d ms), HAL_Delay(%d)" % (t0, n))
    expect(t1 - t0 == n + 1, "HAL_Delay(%d) returned after %d ticks" % (n, t1 - t0))
    expect(u8(SCB_SHPR3 + 3) == 0x00, "SysTick at priority 0")


# Set-up calls that fail when clock, I2C, SDIO and USB answer nothing:
# the oscillator and the clock switch everywhere; SD identification, the bus
# switch and the USB core in the open-loop program.
EXPECTED_ERRORS = {"motor_openloop": 5, "motor_pcontrol": 2, "motor_gaintuning": 2}


# Start of a main-loop pass, in every program.
PASS_START = "HMI_UpdateRefSpeed"


def check_degraded_start(program):
    """Peripherals answering nothing: start-up goes on, the loop keeps running."""
    errors = Counter("Error_Handler")
    try:
        run_to(PASS_START, 2)
    finally:
        hits = errors.hits
        errors.delete()
    expect(hits == EXPECTED_ERRORS[program], "Error_Handler entered %d times during start-up" % hits)
    expect(int(val("SystemCoreClock")) == 16000000, "still on the 16 MHz internal clock")
    t = int(val("uwTick"))
    run_to(PASS_START)
    ms = int(val("uwTick")) - t
    # Display transfers give up within milliseconds instead of waiting forever.
    expect(0 < ms < 1000, "the loop keeps running with the display silent (%d ms per pass)" % ms)


def check_drive(program):
    """After the first pass: mode F, compare 0 on TIM3 channel 1, TIM3 counting."""
    run_to(PASS_START, 2)
    expect(int(val("Motor_opMode")) == 5, "Motor_opMode is 5 (F)")
    expect(u32(TIM3_CCR1) == 0, "TIM3 CCR1 is 0")
    expect(u32(TIM3_CR1) & 1 == 1, "TIM3 counter enabled")
    for name, base in (("TIM2", TIM2_BASE), ("TIM3", TIM3_BASE)):
        expect(u32(base + TIM_ARR) == 0xFFFF and u32(base + TIM_PSC) == 0, "%s period 65535, prescaler 0" % name)
        expect(u32(base + TIM_CCMR1) & 0xFF == 0x68, "%s channel 1 in PWM mode 1 with compare preload" % name)
    expect(u32(TIM3_BASE + TIM_CCER) & 0x3 == 0x1, "TIM3 channel 1 output on, active high")


def cpu_store(address, value):
    """Stores a word with the CPU itself: QEMU ignores debugger writes to
    device registers. Runs `str r1, [r0]` from a scratch word above .bss
    (the heap reserve), single-stepped with interrupts held off, and puts
    the registers back."""
    stub = (addr("_ebss") + 7) & ~7
    inf = gdb.selected_inferior()
    saved_code = bytes(inf.read_memory(stub, 4))
    regs = {r: int(val("(unsigned long)$" + r)) for r in ("r0", "r1", "pc")}
    inf.write_memory(stub, b"\x01\x60\xfe\xe7")  # str r1, [r0]; b .
    gdb.execute("set $r0 = %d" % address)
    gdb.execute("set $r1 = %d" % value)
    gdb.execute("set $pc = %d" % stub)
    gdb.execute("stepi", to_string=True)
    for r, v in regs.items():
        gdb.execute("set $%s = %d" % (r, v))
    inf.write_memory(stub, saved_code)


def pend(irq):
    cpu_store(NVIC_ISPR + 4 * (irq // 32), 1 << (irq % 32))


def check_interrupts(program):
    """Lines pended in the NVIC reach their handlers through the vector table."""
    run_to(PASS_START, 2)
    expect(u8(NVIC_IPR + EXTI2_IRQN) == 0x40 and u8(NVIC_IPR + EXTI9_5_IRQN) == 0x40, "EXTI groups at priority 4")
    expect(u8(NVIC_IPR + TIM1_UP_TIM10_IRQN) == 0x50, "TIM10 at priority 5")
    enabled = lambda irq: u32(NVIC_ISER + 4 * (irq // 32)) >> (irq % 32) & 1
    for irq in (TIM6_DAC_IRQN, DMA2_STREAM3_IRQN, DMA2_STREAM6_IRQN):
        if irq in PRIORITY0_LINES[program]:
            expect(enabled(irq) and u8(NVIC_IPR + irq) == 0, "line %d enabled at priority 0" % irq)
        else:
            expect(not enabled(irq), "line %d not enabled" % irq)
    # Encoder B (PB2) and A (PA7) on both edges, light sensor (PB8) falling.
    imr, rtsr, ftsr = u32(EXTI_BASE), u32(EXTI_BASE + 0x08), u32(EXTI_BASE + 0x0C)
    expect(imr & 0x184 == 0x184 and rtsr & 0x184 == 0x084 and ftsr & 0x184 == 0x184,
           "EXTI lines 2, 7, 8 unmasked with their edges (IMR %#x RTSR %#x FTSR %#x)" % (imr, rtsr, ftsr))
    port = lambda line: (u32(SYSCFG_EXTICR1 + 4 * (line // 4)) >> (4 * (line % 4))) & 0xF
    expect((port(2), port(7), port(8)) == (1, 0, 1), "lines routed to PB2, PA7, PB8")
    for irq, handler in ((EXTI2_IRQN, "EXTI2_IRQHandler"), (EXTI9_5_IRQN, "EXTI9_5_IRQHandler"),
                         (TIM1_UP_TIM10_IRQN, "TIM1_UP_TIM10_IRQHandler")):
        expect(u32(NVIC_ISER + 4 * (irq // 32)) >> (irq % 32) & 1, "line %d enabled" % irq)
        pend(irq)
        run_to(handler)
        expect(int(val("(unsigned long)$xpsr")) & 0x1FF == 16 + irq, "%s runs as exception %d" % (handler, 16 + irq))
    # A line without a handler of its own ends in the default handler's loop.
    cpu_store(NVIC_ISER + 4 * (USART1_IRQN // 32), 1 << (USART1_IRQN % 32))
    pend(USART1_IRQN)
    bp = Trap("*" + hex(func("Default_Handler")))
    gdb.execute("continue", to_string=True)
    bp.delete()
    expect(bp.hit and int(val("(unsigned long)$xpsr")) & 0x1FF == 16 + USART1_IRQN, "line %d caught by Default_Handler" % USART1_IRQN)
    before = pc()
    gdb.execute("stepi 50", to_string=True)
    expect(pc() == before, "Default_Handler loops in place")


def check_heap(program):
    """_sbrk refuses to grow into the stack and keeps its end."""
    run_to("HAL_Delay")
    start = int(val("(unsigned long)_sbrk(0)"))
    expect(start >= addr("end"), "heap starts at or above end")
    refused = int(val("(long)_sbrk(0x20000)"))
    expect(refused == -1, "growth past the stack pointer returns (void*)-1")
    expect(int(val("*(int*)__errno()")) == 12, "errno is ENOMEM")
    expect(int(val("(unsigned long)_sbrk(0)")) == start, "heap end unchanged")
    expect(int(val("(unsigned long)_sbrk(16)")) == start and int(val("(unsigned long)_sbrk(0)")) == start + 16,
           "a small growth is granted")


EXTI_PR = 0x40013C14
TIM10_DIER, TIM10_SR = 0x4001440C, 0x40014410
LOAD_RE = re.compile(r"^ldr(?:\.w)?\s+(r\d+), \[(r\d+)(?:, #(\d+))?\]")


def steps_until_thread_mode(reads, limit=5000):
    """Single-steps a handler from its first instruction back to thread mode.
    `reads` maps register addresses to bits that a load from them gets ORed
    in, standing in for hardware QEMU does not model (EXTI pending bits set
    by a pin edge, TIM10's update flag)."""
    arch = gdb.selected_frame().architecture()
    n = 0
    while int(val("(unsigned long)$xpsr")) & 0x1FF != 0:
        m = LOAD_RE.match(arch.disassemble(pc())[0]["asm"].strip())
        target = None
        if m:
            target = int(val("(unsigned long)$" + m.group(2))) + int(m.group(3) or 0)
        gdb.execute("stepi", to_string=True)
        n += 1
        if target in reads:
            gdb.execute("set $%s = $%s | %d" % (m.group(1), m.group(1), reads[target]))
        if n > limit:
            raise CheckFailed("handler did not return within %d instructions" % limit)
    return n


def check_isr_cost(program):
    """Instructions of one encoder edge and one speed sample, handler entry to return."""
    run_to(PASS_START, 2)
    for line, irq, handler in ((2, EXTI2_IRQN, "EXTI2_IRQHandler"), (7, EXTI9_5_IRQN, "EXTI9_5_IRQHandler")):
        callback = Counter("HAL_GPIO_EXTI_Callback")
        pend(irq)
        run_to(handler)
        n = steps_until_thread_mode({EXTI_PR: 1 << line})
        hits = callback.hits
        callback.delete()
        expect(hits == 1, "EXTI line %d pending flag reached HAL_GPIO_EXTI_Callback" % line)
        print("cost %s edge on EXTI line %d: %d instructions" % (program, line, n))
    sample = Counter("HAL_TIM_PeriodElapsedCallback")
    pend(TIM1_UP_TIM10_IRQN)
    run_to("TIM1_UP_TIM10_IRQHandler")
    n = steps_until_thread_mode({TIM10_SR: 1, TIM10_DIER: 1})
    hits = sample.hits
    sample.delete()
    expect(hits == 1 and int(val("encoderPositionPrev")) == int(val("encoderPositionAct")),
           "update flag reached the sample callback")
    print("cost %s speed sample: %d instructions" % (program, n))


def check_stack_watermark(program):
    """Measured stack use over start-up and a few passes stays inside the reserve."""
    run_to("main")
    sp = int(val("(unsigned long)$sp"))
    low = addr("_estack") - 0x1000
    pattern = bytes.fromhex("efbeadde") * ((sp - 64 - low) // 4)
    gdb.selected_inferior().write_memory(low, pattern)
    run_to(PASS_START, 12)  # past the first screen refresh in every program
    for irq in (EXTI2_IRQN, EXTI9_5_IRQN, TIM1_UP_TIM10_IRQN):
        pend(irq)
    run_to(PASS_START, 2)
    data = bytes(gdb.selected_inferior().read_memory(low, len(pattern)))
    untouched = 0
    while untouched + 4 <= len(data) and data[untouched:untouched + 4] == b"\xef\xbe\xad\xde":
        untouched += 4
    used = addr("_estack") - (low + untouched)
    print("stack %s: %d bytes used at most (measured)" % (program, used))
    expect(used <= 0x400, "measured stack use %d bytes within the 0x400 reserve" % used)


CHECKS = {
    "startup": check_startup,
    "vectors": check_vectors,
    "tick": check_tick,
    "degraded_start": check_degraded_start,
    "drive": check_drive,
    "interrupts": check_interrupts,
    "heap": check_heap,
    "isr_cost": check_isr_cost,
    "stack_watermark": check_stack_watermark,
}


def run_check(name, program, port):
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("target remote localhost:%d" % port, to_string=True)
    try:
        CHECKS[name](program)
    except (CheckFailed, gdb.error) as e:
        print("FAIL " + str(e))
        gdb.execute("kill", to_string=True)
        gdb.execute("quit 1")
    print("PASS %s %s" % (program, name))
    gdb.execute("kill", to_string=True)
    gdb.execute("quit 0")
