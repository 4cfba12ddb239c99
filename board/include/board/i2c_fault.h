// Faults on an I2C bus over a window of virtual time, as the twin and the
// emulated board put them on the display's bus.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>

#include "board/time.h"

namespace board {

enum class I2cFault : std::uint8_t {
  ArbitrationLost,  // another master wins the bus: the transfer under way is lost
  BusError,         // a misplaced START or STOP: the master aborts with a STOP
  SdaStuckLow,      // a device holds SDA low from the window's start until the
                    // first bus recovery at or after its end
  NoAcknowledge,    // nothing acknowledges
};

struct I2cFaultWindow {
  I2cFault fault;
  Time from;
  Time until;
};

// The names the command line uses.
inline constexpr std::array<std::pair<std::string_view, I2cFault>, 4> kI2cFaultNames{{
    {"arbitration-lost", I2cFault::ArbitrationLost},
    {"bus-error", I2cFault::BusError},
    {"sda-stuck-low", I2cFault::SdaStuckLow},
    {"no-ack", I2cFault::NoAcknowledge},
}};

inline std::optional<I2cFault> i2c_fault_named(std::string_view name) {
  for (const auto& [n, f] : kI2cFaultNames) {
    if (n == name) return f;
  }
  return std::nullopt;
}

}  // namespace board
