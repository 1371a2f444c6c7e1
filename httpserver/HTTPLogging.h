// Log lines of the server, the connection, the responses and the WebSocket:
// context 80, errors delivered synchronously, warnings and information
// asynchronously. The first "%@" of a message is the component's file tag.
#pragma once

#include "httpserver/ZKLog.h"

inline constexpr int32_t kHTTPLogContext = 80;
inline constexpr int32_t kHTTPLogFlagError = 1;
inline constexpr int32_t kHTTPLogFlagWarn = 2;
inline constexpr int32_t kHTTPLogFlagInfo = 4;

#define HTTPLogError(format, ...)                                                              \
  ZKLog::log_level_flag_context_file_function_line_tag_format(                                 \
      false, 3, kHTTPLogFlagError, kHTTPLogContext, __FILE__, __func__, __LINE__, nullptr,      \
      format __VA_OPT__(, ) __VA_ARGS__)
#define HTTPLogWarn(format, ...)                                                               \
  ZKLog::log_level_flag_context_file_function_line_tag_format(                                 \
      true, 3, kHTTPLogFlagWarn, kHTTPLogContext, __FILE__, __func__, __LINE__, nullptr,        \
      format __VA_OPT__(, ) __VA_ARGS__)
#define HTTPLogInfo(format, ...)                                                               \
  ZKLog::log_level_flag_context_file_function_line_tag_format(                                 \
      true, 3, kHTTPLogFlagInfo, kHTTPLogContext, __FILE__, __func__, __LINE__, nullptr,        \
      format __VA_OPT__(, ) __VA_ARGS__)
