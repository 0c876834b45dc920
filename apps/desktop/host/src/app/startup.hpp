#pragma once

namespace kestrow::host {

// Sets up the process-wide state, runs the setup step (core initialisation included) and hands the
// calling thread to the runtime for the rest of the process. Does not return.
// `argc`/`argv`: the program's arguments; "kestrow://" links among them are taken as deep links.
[[noreturn]] void run(int argc, char** argv);

}  // namespace kestrow::host
