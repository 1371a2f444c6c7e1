/*
 * Maps the numeric codes of the crash reporter's two status enums to fixed English messages, one
 * function per enum; each returns a static string.
 */
#include "crashreporter/async/zkcrash_error.h"

// Any int is accepted: a code outside the enum, e.g. 42, falls through the switch to the fallback
// text.
const char* zkcrash_error_string(int error) {
  switch (error) {
    case ZKCRASH_ESUCCESS: return "No error";
    case ZKCRASH_EUNKNOWN: return "Unknown error";
    case ZKCRASH_OUTPUT_ERR: return "Output file can not be opened (or written to)";
    case ZKCRASH_ENOMEM: return "No memory available";
    case ZKCRASH_ENOTSUP: return "Operation not supported";
    case ZKCRASH_EINVAL: return "Invalid argument";
    case ZKCRASH_EINTERNAL: return "Internal error";
    case ZKCRASH_EACCESS: return "Access denied";
    case ZKCRASH_ENOTFOUND: return "Not found";
    case ZKCRASH_EINVALID_DATA: return "The input data is in an unknown or invalid format.";
  }
  return "Unhandled error code";
}

// Works the same way for frame-walk codes. The two enums reuse the values 0 to 7, so pick the
// function that matches where the code came from: 2 here means no frames, but in zkcrash_error_t
// it means an output error.
const char* zkframe_error_string(int error) {
  switch (error) {
    case ZKFRAME_ESUCCESS: return "No error";
    case ZKFRAME_EUNKNOWN: return "Unknown error";
    case ZKFRAME_ENOFRAME: return "No frames are available";
    case ZKFRAME_EBADFRAME: return "Corrupted frame";
    case ZKFRAME_ENOTSUP: return "Operation not supported";
    case ZKFRAME_EINVAL: return "Invalid argument";
    case ZKFRAME_INTERNAL: return "Internal error";
    case ZKFRAME_EBADREG: return "Invalid register";
  }
  return "Unhandled error code";
}
