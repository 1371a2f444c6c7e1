// Log lines of the crash reporter's ordinary (not crash-time) code.
//
// The system log is the process's standard error, which the application
// redirects into its per-launch log file. Both forms write one whole line
// with a single write(2).
#pragma once

// An informational system-log line: the formatted text and a newline.
void zkcrash_report_syslog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A diagnostic line: "[ZKCrashReporter] " function ":line: " message, the
// message cut to 127 bytes.
void zkcrash_report_diag(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define ZKCRASH_REPORT_DIAG(...) zkcrash_report_diag(__func__, __LINE__, __VA_ARGS__)
