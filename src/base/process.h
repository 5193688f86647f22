#pragma once
// Starting other programs. Arguments go to the program as a vector, never
// through a shell.

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace dravo {

// Starts `program` (looked up on PATH when it has no slash) with `args`
// and returns as soon as it runs; nobody waits for it to finish, but it is
// reaped when it does. Fails with the OS description of the error.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// The processors this process may run on: those its CPU affinity allows,
// as a container's CPU set or taskset limits it, rather than all the
// machine has. At least 1.
unsigned usable_cores();

// Asks the memory allocator to keep freed memory of up to
// kReusedMemoryBytes for the next request instead of giving it back to the
// system at once. Answers of a few hundred kilobytes (a page of rows) are
// built and freed on every request; given back each time, their memory is
// faulted in afresh on the next one, which cost more than building them.
// Huge tables take their memory apart and are not affected. Call once, at
// the start of the program, before other threads run.
inline constexpr size_t kReusedMemoryBytes = size_t{8} << 20;
void keep_freed_memory_for_reuse();

}  // namespace dravo
