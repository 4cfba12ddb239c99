// What the tool reads from the program it was built with. One definition
// per program (probe.cpp compiled with that program's headers).
#pragma once
#include <cstdint>

namespace twin_tool {

struct ProgramProbe {
  const char* name;
  void (*entry)();        // the firmware's main
  bool closed_loop;       // has error, controller output and gain
  std::int32_t (*reference)();
  float (*error)();
  float (*controller_output)();
  float (*kprop)();
  // Back to the power-on state what start-up does not set again: the
  // platform handles (whose state decides whether set-up runs in full) and
  // the measurement and drive variables. For a second run in one process.
  void (*clear_statics)();
};

const ProgramProbe& program_probe();

}  // namespace twin_tool
