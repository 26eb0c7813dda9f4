// Where an instance is looked for unless told otherwise: the defaults of
// the command line and of the simulated instance. The window's form declares
// the same values as its fields' initial text (a test holds them together).
#pragma once

#include <cstdint>

inline constexpr char BrenvoDefaultHost[] = "127.0.0.1";
inline constexpr std::uint16_t BrenvoDefaultCommandPort = 31285;
inline constexpr std::uint16_t BrenvoDefaultEventPort = 31286;

// The bound within which a channel to a vanished instance fails: about
// 30 s, as mature clients of other servers notice a dead peer.
inline constexpr int BrenvoDefaultKeepAliveSeconds = 30;

// How long discovery waits for answers after its one broadcast.
inline constexpr int BrenvoDiscoveryWaitMs = 3000;
