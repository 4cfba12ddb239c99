// A gdb remote serial protocol port on the emulated board: gdb-multiarch
// attaches over TCP before the first instruction runs and drives the run
// with breakpoints, steps, continue and Ctrl-C.
#pragma once
#include <string>

#include "emu/emulator.h"

namespace emu {

class GdbServer {
 public:
  // Listens on 127.0.0.1:port; throws std::runtime_error when it cannot.
  GdbServer(Emulator& emulator, int port);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // Waits for gdb, then serves it until it detaches or kills, or the run
  // ends (virtual time `until` or a fault). Returns the run's last result.
  Emulator::Result serve(Time until);

 private:
  class Session;
  Emulator& emu_;
  int listen_fd_ = -1;
};

}  // namespace emu
