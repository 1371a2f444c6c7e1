// Status codes of the crash reporter's async-signal-safe code.
#pragma once

typedef enum {
  ZKCRASH_ESUCCESS = 0,
  ZKCRASH_EUNKNOWN = 1,
  ZKCRASH_OUTPUT_ERR = 2,
  ZKCRASH_ENOMEM = 3,
  ZKCRASH_ENOTSUP = 4,
  ZKCRASH_EINVAL = 5,
  ZKCRASH_EINTERNAL = 6,
  ZKCRASH_EACCESS = 7,
  ZKCRASH_ENOTFOUND = 8,
  ZKCRASH_EINVALID_DATA = 9,
} zkcrash_error_t;

typedef enum {
  ZKFRAME_ESUCCESS = 0,
  ZKFRAME_EUNKNOWN = 1,
  ZKFRAME_ENOFRAME = 2,
  ZKFRAME_EBADFRAME = 3,
  ZKFRAME_ENOTSUP = 4,
  ZKFRAME_EINVAL = 5,
  ZKFRAME_INTERNAL = 6,
  ZKFRAME_EBADREG = 7,
} zkframe_error_t;

// Static texts; never freed by the caller.
const char* zkcrash_error_string(int error);
const char* zkframe_error_string(int error);
