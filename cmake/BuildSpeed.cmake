# Compiler cache, linker and unity batches: settings that only make the build faster.

# ccache. The settings travel with the project instead of living in each machine's ccache.conf:
# - sloppiness: without it every translation unit that uses a precompiled header is uncacheable;
# - base_dir: paths under the source tree are hashed relative, so another clone or worktree of the
#   project hits the same entries;
# - hash_dir off: debug builds would otherwise hash the build directory and miss in another clone.
# The cache itself stays in ccache's default place (~/.cache/ccache, or CCACHE_DIR when set), where a
# later build or CI run on the same machine finds it. CCACHE_DISABLE=1 in the environment turns it off.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(KESTROW_CCACHE_LAUNCHER
    ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      CCACHE_NOHASHDIR=1
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTROW_CCACHE_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${KESTROW_CCACHE_LAUNCHER})
endif()

# lld links the large test executables several times faster than ld.bfd.
if(KESTROW_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KESTROW_HAVE_LLD)
  if(KESTROW_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# kestrow_unity(<target>): compile the target's sources in batches of about eight when unity builds are on.
function(kestrow_unity target)
  if(KESTROW_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # g++ takes every concatenated source for a header and then warns about each coroutine frame that
    # holds a file-local type; in a unity batch that is no fault.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Build slots sized from the machine's memory. With the sanitizers one unity batch of the larger test
# suites takes 2.8 GB to compile and linking one of their executables 2.7 GB, so Ninja's default of a
# job per core runs a many-core machine with little memory out of it, and two builds side by side (or
# builds in several worktrees) sooner still. Every compile and link first takes one of a fixed number of
# slots that all builds of this user on the machine share (lock files under the runtime directory);
# Ninja's pools hold one build to the same number. Where memory is plentiful there are more slots than
# cores and nothing waits. KESTROW_BUILD_SLOTS sets the number by hand.
cmake_host_system_information(RESULT kestrow_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR kestrow_default_slots "${kestrow_memory_mib} / 3072")
if(kestrow_default_slots LESS 1)
  set(kestrow_default_slots 1)
endif()
set(KESTROW_BUILD_SLOTS "${kestrow_default_slots}" CACHE STRING
  "Compiles and links run at once by all builds on this machine (default: one per 3 GiB of memory)")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kestrow_slots=${KESTROW_BUILD_SLOTS})
set(CMAKE_JOB_POOL_COMPILE kestrow_slots)
set(CMAKE_JOB_POOL_LINK kestrow_slots)
set(CMAKE_JOB_POOL_PRECOMPILE_HEADER kestrow_slots)
if(DEFINED ENV{XDG_RUNTIME_DIR} AND IS_DIRECTORY "$ENV{XDG_RUNTIME_DIR}")
  set(kestrow_slot_dir "$ENV{XDG_RUNTIME_DIR}/kestrow-build-slots")
else()
  execute_process(COMMAND id -u OUTPUT_VARIABLE kestrow_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(kestrow_slot_dir "/tmp/kestrow-build-slots-${kestrow_uid}")
endif()
set(kestrow_slot_launcher ${CMAKE_SOURCE_DIR}/cmake/build_slot.sh ${kestrow_slot_dir} ${KESTROW_BUILD_SLOTS})
set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrow_slot_launcher} ${CMAKE_CXX_COMPILER_LAUNCHER})
set(CMAKE_C_COMPILER_LAUNCHER ${kestrow_slot_launcher} ${CMAKE_C_COMPILER_LAUNCHER})
set(CMAKE_CXX_LINKER_LAUNCHER ${kestrow_slot_launcher})
set(CMAKE_C_LINKER_LAUNCHER ${kestrow_slot_launcher})
