// Heap for the C library: grows up from the linker's `end` and never into
// the stack.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

extern uint8_t end;  // first free byte after .bss (linker script)

namespace {
uint8_t* heap_end = nullptr;
}

void* _sbrk(ptrdiff_t incr) {
  if (heap_end == nullptr) heap_end = &end;
  uint8_t* stack_pointer;
  __asm volatile("mov %0, sp" : "=r"(stack_pointer));
  uint8_t* const prev = heap_end;
  // Compare as addresses: a negative increment below `end` is refused too.
  const intptr_t new_end = reinterpret_cast<intptr_t>(prev) + incr;
  if (new_end > reinterpret_cast<intptr_t>(stack_pointer) || new_end < reinterpret_cast<intptr_t>(&end)) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  heap_end = prev + incr;
  return prev;
}

}  // extern "C"
