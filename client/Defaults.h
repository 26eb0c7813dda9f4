// Where an instance is looked for unless told otherwise: the defaults of
// the command line and of the simulated instance. The window's form declares
// the same values as its fields' initial text (a test holds them together).
#pragma once

#include <cstdint>

inline constexpr char BrenvoDefaultHost[] = "127.0.0.1";
inline constexpr std::uint16_t BrenvoDefaultCommandPort = 31285;
inline constexpr std::uint16_t BrenvoDefaultEventPort = 31286;
