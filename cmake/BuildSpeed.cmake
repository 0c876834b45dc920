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
