#!/usr/bin/python3
"""The size report's reading of a linker map, on a small hand-made map."""
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'scripts'))
import size_report  # noqa: E402

# Discarded sections come before the memory map and cost nothing; a long
# input section name puts address, size and file on the next line; fills
# count as padding; .data costs flash and RAM, .bss only RAM; the heap and
# stack reserve and debug sections cost nothing.
MAP = """\
Discarded input sections

 .text.Unused   0x00000000       0x40 CMakeFiles/p_fw.dir/Core/Src/motor.cpp.obj

Memory Configuration

Name             Origin             Length             Attributes
FLASH            0x08000000         0x00100000         xr

Linker script and memory map

.isr_vector     0x08000000      0x188
 *(.isr_vector)
 .isr_vector    0x08000000      0x188 CMakeFiles/p.dir/Core/Startup/startup_stm32f405vgtx.s.obj
                0x08000000                g_pfnVectors

.text           0x08000188      0x20c
 *(.text*)
 .text          0x08000188      0x100 /usr/lib/gcc/arm-none-eabi/12.2.1/thumb/v7e-m+fp/hard/libgcc.a(_arm_muldf3.o)
                0x08000188                __aeabi_dmul
 .text._ZN12_GLOBAL__N_116a_rather_long_nameEv
                0x08000288       0x52 CMakeFiles/p_fw.dir/Core/Src/motor.cpp.obj
 *fill*         0x080002da        0x2 
 .text.HAL_Delay
                0x080002dc       0x18 Platform/stm32f4/libplatform_stm32f4.a(hal_core.cpp.obj)
 .text.main     0x080002f4       0xa0 CMakeFiles/p_fw.dir/p/main.cpp.obj

.rodata         0x08000394       0x20
 .rodata.kTable
                0x08000394       0x20 CMakeFiles/p_fw.dir/p/hmi.cpp.obj

.data           0x20000000        0xc load address 0x080003b4
 .data.SystemCoreClock
                0x20000000        0x4 CMakeFiles/p.dir/Core/Src/system_stm32f4xx.cpp.obj
 .data          0x20000004        0x8 /usr/lib/arm-none-eabi/lib/thumb/v7e-m+fp/hard/libg_nano.a(lib_a-impure.o)

.bss            0x2000000c      0x404 load address 0x080003c0
 .bss.OLED_Buffer
                0x2000000c      0x400 CMakeFiles/p_fw.dir/Core/Src/OLED.cpp.obj
 .bss.uwTick    0x2000040c        0x4 Platform/stm32f4/libplatform_stm32f4.a(hal_core.cpp.obj)

._user_heap_stack
                0x20000410      0x600 load address 0x080003c0
 *fill*         0x20000410      0x600 

.debug_info     0x00000000     0x1234
 .debug_info    0x00000000     0x1234 CMakeFiles/p_fw.dir/p/main.cpp.obj
"""
# 0x188 + 0x100 + 0x52 + 0x2 + 0x18 + 0xa0 + 0x20 + 0xc
FLASH = 392 + 256 + 82 + 2 + 24 + 160 + 32 + 12


def run(limit):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'p.map')
        with open(path, 'w') as f:
            f.write(MAP)
        out = io.StringIO()
        status = size_report.report(path, limit, 3, False, out)
        return status, out.getvalue()


def row(text, label):
    line = next(l for l in text.splitlines() if l.split() and l.split()[0] == label)
    return [int(x) for x in line.split()[1:]]


class SizeReport(unittest.TestCase):
    def test_totals_and_groups(self):
        status, text = run(0)
        self.assertEqual(status, 0)
        self.assertEqual(row(text, 'total'), [FLASH - 12, 12, 0x404, FLASH])
        self.assertEqual(row(text, 'Core/Src/motor.cpp'), [82, 0, 0, 82])  # wrapped name, discarded part not counted
        self.assertEqual(row(text, '[platform]'), [24, 0, 4, 24])
        self.assertEqual(row(text, '[program]'), [192, 0, 0, 192])
        self.assertEqual(row(text, '[startup]'), [392, 4, 0, 396])
        self.assertEqual(row(text, '[libc]'), [0, 8, 0, 8])
        self.assertEqual(row(text, '[libgcc]'), [256, 0, 0, 256])
        self.assertEqual(row(text, '[padding]'), [2, 0, 0, 2])
        self.assertIn('256  .text  [libgcc.a(_arm_muldf3.o)]', text)

    def test_budget_edges(self):
        for limit, status in ((FLASH, 0), (FLASH - 1, 1)):
            with self.subTest(limit=limit):
                got, text = run(limit)
                self.assertEqual(got, status)
                self.assertEqual('exceeds the budget' in text, status == 1)


if __name__ == '__main__':
    unittest.main()
