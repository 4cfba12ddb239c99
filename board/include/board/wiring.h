// Which chip pin each part of the board is wired to.
#pragma once
#include <array>
#include <cstdint>

namespace board {

// A GPIO pin: port 0 = A, 1 = B, ...; number 0..15.
struct PinRef {
  std::uint8_t port;
  std::uint8_t number;
  bool operator==(const PinRef&) const = default;
};

namespace wiring {
inline constexpr PinRef kBridgeFin{0, 5};  // PA5, TIM2 CH1 on AF1
inline constexpr PinRef kBridgeRin{0, 6};  // PA6, TIM3 CH1 on AF2
inline constexpr PinRef kEncoderA{0, 7};   // PA7
inline constexpr PinRef kEncoderB{1, 2};   // PB2
// Push buttons 1..5; a pressed button pulls its pin high.
inline constexpr std::array<PinRef, 5> kButtons{{{3, 8}, {1, 15}, {1, 14}, {1, 13}, {1, 12}}};
inline constexpr int kDisplayBus = 1;  // the SSD1306 module is on I2C1
inline constexpr PinRef kDisplayScl{1, 6};  // PB6, I2C1 SCL on AF4
inline constexpr PinRef kDisplaySda{1, 7};  // PB7, I2C1 SDA on AF4
}  // namespace wiring

}  // namespace board
