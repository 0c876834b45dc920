// Settings jemalloc reads when the process starts; this file is linked into the program only when it
// is built with jemalloc.
//
//   background_thread  freed pages go back to the system from jemalloc's own threads: never on a
//                      connection thread, and also while the program is idle (without it an arena is
//                      only purged by its next allocation, so memory freed after a burst stays)
//   dirty_decay_ms     pages freed and not reused within about five seconds go back to the system;
//                      pages reused sooner (steady load) are not faulted in again
//   muzzy_decay_ms     0: they are handed back at once rather than lazily, so the resident size shown
//                      to the user falls when they go, not only under memory pressure
#include <jemalloc/jemalloc.h>

const char* malloc_conf = "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0";
