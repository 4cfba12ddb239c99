// Something on an I2C bus, seen from the bus master. A device answers its
// own 7-bit address only; the bus calls start() after the address was
// acknowledged, then write() for each further byte (the return value is the
// acknowledge), then stop().
#pragma once
#include <cstdint>

namespace board {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual void start() {}
  virtual bool write(std::uint8_t byte) = 0;
  virtual void stop() {}
};

}  // namespace board
