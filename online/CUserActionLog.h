// One queued statistics event.
#pragma once

#include <cstdint>
#include <string>

class CUserActionLog {
 public:
  CUserActionLog(std::string code, std::string value, int32_t times, int32_t mode)
      : code(std::move(code)), value(std::move(value)), times(times), mode(mode) {}

  std::string code;   // "Code"
  std::string value;  // "Value"
  int32_t times;      // "Times"
  int32_t mode;       // "Mode": 1 without a value, 2 with one
};
