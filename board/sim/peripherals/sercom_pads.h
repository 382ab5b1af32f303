// Which SERCOM pad each port pin of the SAML21E reaches, by multiplexer
// function (C: SERCOM, D: SERCOM-ALT), from the data sheet's pin table.
#pragma once

#include <cstdint>
#include <optional>

namespace board::sim {

struct SercomPad {
  std::uint8_t sercom;
  std::uint8_t pad;
};

struct PadRoute {
  std::uint8_t port;
  std::uint8_t function;
  SercomPad to;
};

inline constexpr std::uint8_t kFunctionC = 2;
inline constexpr std::uint8_t kFunctionD = 3;

inline constexpr PadRoute kPadRoutes[] = {
    {0, kFunctionD, {1, 0}},  {1, kFunctionD, {1, 1}},  {4, kFunctionD, {0, 0}},  {5, kFunctionD, {0, 1}},
    {6, kFunctionD, {0, 2}},  {7, kFunctionD, {0, 3}},  {8, kFunctionC, {0, 0}},  {8, kFunctionD, {2, 0}},
    {9, kFunctionC, {0, 1}},  {9, kFunctionD, {2, 1}},  {10, kFunctionC, {0, 2}}, {10, kFunctionD, {2, 2}},
    {11, kFunctionC, {0, 3}}, {11, kFunctionD, {2, 3}}, {14, kFunctionC, {2, 2}}, {14, kFunctionD, {4, 2}},
    {15, kFunctionC, {2, 3}}, {15, kFunctionD, {4, 3}}, {16, kFunctionC, {1, 0}}, {16, kFunctionD, {3, 0}},
    {17, kFunctionC, {1, 1}}, {17, kFunctionD, {3, 1}}, {18, kFunctionC, {1, 2}}, {18, kFunctionD, {3, 2}},
    {19, kFunctionC, {1, 3}}, {19, kFunctionD, {3, 3}}, {22, kFunctionC, {3, 0}}, {22, kFunctionD, {5, 0}},
    {23, kFunctionC, {3, 1}}, {23, kFunctionD, {5, 1}}, {24, kFunctionC, {3, 2}}, {24, kFunctionD, {5, 2}},
    {25, kFunctionC, {3, 3}}, {25, kFunctionD, {5, 3}}, {30, kFunctionD, {1, 2}}, {31, kFunctionD, {1, 3}},
};

// "SERCOM3": the instance's name, as unmodelled accesses report it.
constexpr const char* sercom_name(unsigned n) {
  constexpr const char* kNames[] = {"SERCOM0", "SERCOM1", "SERCOM2", "SERCOM3", "SERCOM4", "SERCOM5"};
  return n < 6 ? kNames[n] : "SERCOM?";
}

// The function that takes `port` to pad `pad` of SERCOM `sercom`, if any.
constexpr std::optional<std::uint8_t> function_to(std::uint8_t port, std::uint8_t sercom, std::uint8_t pad) {
  for (const PadRoute& r : kPadRoutes)
    if (r.port == port && r.to.sercom == sercom && r.to.pad == pad) return r.function;
  return std::nullopt;
}

}  // namespace board::sim
