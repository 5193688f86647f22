#pragma once
// Starting other programs. Arguments go to the program as a vector, never
// through a shell.

#include <string>
#include <vector>

#include "base/result.h"

namespace dravo {

// Starts `program` (looked up on PATH when it has no slash) with `args`
// and returns as soon as it runs; nobody waits for it to finish, but it is
// reaped when it does. Fails with the OS description of the error.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace dravo
