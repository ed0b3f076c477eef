#pragma once
// What /proc tells of a running process: processor time, open descriptors,
// memory. For tests that watch a host they started.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::test {

// Clock ticks the process has spent on a processor so far (user + system).
uint64_t cpu_ticks(pid_t pid);

// Descriptors the process holds open.
size_t open_descriptors(pid_t pid);

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); 0 when absent.
uint64_t status_kb(pid_t pid, const std::string& field);

}  // namespace quarn::test
