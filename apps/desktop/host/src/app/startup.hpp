#pragma once

namespace kestrow::host {

// Sets up the process-wide state, runs the setup step (core initialisation included) and hands the
// calling thread to the runtime for the rest of the process. Does not return.
[[noreturn]] void run();

}  // namespace kestrow::host
