// Where an instance is looked for unless told otherwise: the defaults of
// the command line and of the simulated instance. The window's form declares
// the same values as its fields' initial text (a test holds them together).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char BrenvoDefaultHost[] = "127.0.0.1";
inline constexpr std::uint16_t BrenvoDefaultCommandPort = 31285;
inline constexpr std::uint16_t BrenvoDefaultEventPort = 31286;

// The bound within which a channel to a vanished instance fails: about
// 30 s, as mature clients of other servers notice a dead peer.
inline constexpr int BrenvoDefaultKeepAliveSeconds = 30;

// How long discovery waits for answers after its one broadcast.
inline constexpr int BrenvoDiscoveryWaitMs = 3000;

// A connect that an instance coming up may yet take is tried again after
// this long, doubling up to the longest (brenvoctl --wait, the Python
// module's wait=).
inline constexpr int BrenvoRetryFirstWaitMs = 500;
inline constexpr int BrenvoRetryLongestWaitMs = 10000;

// What a waiter keeps of the event lines that came before its wait (the
// shell's ?RE lines, the Python module's expect), the oldest dropped first.
inline constexpr std::size_t BrenvoKeptEventLines = 100000;
inline constexpr std::size_t BrenvoKeptEventBytes = std::size_t(64) << 20;
