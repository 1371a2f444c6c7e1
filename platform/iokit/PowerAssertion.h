// Power assertions: a named request that keeps the display or the system
// awake until it is released.
//
// On Linux an assertion that is on (level 255) takes a logind inhibitor lock
// when logind runs: "systemd-inhibit" holds the lock for as long as a child
// of ours ("cat" reading a pipe from this process) lives, so the lock goes
// away on release and also when the process dies without releasing it. The
// display-sleep type takes an "idle" lock, the system-sleep types a "sleep"
// lock. Where logind does not run, the assertion is only recorded: it is
// held and listed here, but nothing in the system keeps the screen on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using IOPMAssertionID = uint32_t;
using IOPMAssertionLevel = uint32_t;
using IOReturn = int32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
inline constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xE00002F0);

inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOff = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
inline constexpr IOPMAssertionID kIOPMNullAssertionID = 0;

inline constexpr std::string_view kIOPMAssertionTypeNoDisplaySleep = "NoDisplaySleepAssertion";
inline constexpr std::string_view kIOPMAssertionTypePreventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
inline constexpr std::string_view kIOPMAssertionTypeNoIdleSleep = "NoIdleSleepAssertion";
inline constexpr std::string_view kIOPMAssertionTypePreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr std::string_view kIOPMAssertionTypePreventSystemSleep = "PreventSystemSleep";

// Creates an assertion of a known type at level on or off and stores its id
// (never 0) in *id. kIOReturnBadArgument for an unknown type, a level other
// than on or off, or no id pointer; kIOReturnError when the inhibitor lock
// cannot be taken.
IOReturn IOPMAssertionCreateWithName(std::string_view type, IOPMAssertionLevel level, std::string_view name,
                                     IOPMAssertionID* id);
// Releases it (and its inhibitor lock); kIOReturnNotFound for an id that is
// not held.
IOReturn IOPMAssertionRelease(IOPMAssertionID id);

namespace zk::iokit {

struct PowerAssertionRecord {
  IOPMAssertionID id = 0;
  std::string type;
  std::string name;
  IOPMAssertionLevel level = 0;
  bool inhibitorLock = false;  // a logind lock holds it (false once the inhibitor ended)
};

// The assertions this process holds, oldest first.
std::vector<PowerAssertionRecord> HeldPowerAssertions();

// The program run as "systemd-inhibit"; nullopt: the one on PATH when logind
// runs (/run/systemd/system exists), else none; an empty text: none. With
// none, assertions are recorded only. Tests point it at a stand-in program
// taking the same arguments.
void SetInhibitorProgram(std::optional<std::string> path);

}  // namespace zk::iokit
