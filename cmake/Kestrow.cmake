# Helpers shared by every library and executable.

add_library(kestrow-options INTERFACE)
target_compile_options(kestrow-options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
target_compile_definitions(kestrow-options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_ARRAY
  # Coroutine frames and handler blocks from plain operator new/delete: g++ 12 misreads Asio's aligned
  # new/delete pairing at -O2, and the aligned allocation functions miss the allocator's fast path
  # (Asio asks for no more than the default new alignment).
  BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC
  BOOST_ASIO_DISABLE_BOOST_ALIGN
  # Each thread keeps this many freed coroutine frames (and handler blocks) for reuse. A request nests
  # about a dozen frames; with Asio's default of two most of them went back to the allocator.
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16
  BOOST_ALLOW_DEPRECATED_HEADERS
  BOOST_BIND_GLOBAL_PLACEHOLDERS)
if(KESTROW_WERROR)
  target_compile_options(kestrow-options INTERFACE -Werror)
endif()
if(KESTROW_SANITIZE)
  # Without the dynamic type check: it reads a vtable only after testing the memory through a pipe
  # it opens, so in a process that has run out of descriptors (which the program must survive) it
  # calls every vtable invalid.
  target_compile_options(kestrow-options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kestrow-options INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(KESTROW_FUZZ)
  # libstdc++ 12 offers <expected> only to compilers announcing the C++20 concepts level; clang 16
  # implements it but still announces the earlier value.
  target_compile_options(kestrow-options INTERFACE -fsanitize=address,undefined,fuzzer-no-link
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined -Wno-unknown-warning-option
    -U__cpp_concepts -D__cpp_concepts=202002L)
  target_link_options(kestrow-options INTERFACE -fsanitize=address,undefined)
endif()

# kestrow_add_library(<name> [PCH headers...] [DEPS targets...])
# Sources: every src/*.cpp; public headers under include/.
function(kestrow_add_library name)
  cmake_parse_arguments(ARG "" "" "PCH;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC kestrow-options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  kestrow_unity(${name})
endfunction()

# kestrow_add_tests(<library> [PCH headers...] [DEPS targets...])
# One GoogleTest executable per library from tests/*.cpp.
function(kestrow_add_tests lib)
  if(NOT KESTROW_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "PCH;DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${lib}-tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${lib} ${ARG_DEPS} kestrow-test-support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KESTROW_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    KESTROW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()
  kestrow_unity(${target})
  # Labelled by library, so that a build of some suites (the sanitizer stage) runs just those.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS ${lib})
endfunction()

# kestrow_add_layer_check(<libraries in layer order...>)
# Writes the order and every link between the libraries' targets (their test suites included) to the
# build tree and registers the test that holds every include and link to that order
# (cmake/CheckLayers.cmake). Call after the libraries' directories have been added.
function(kestrow_add_layer_check)
  set(libraries ${ARGN})
  foreach(library IN LISTS libraries)
    get_property(targets_${library} DIRECTORY ${CMAKE_SOURCE_DIR}/libs/${library} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets_${library})
      set(owner_${target} ${library})
    endforeach()
  endforeach()
  set(links "")
  foreach(library IN LISTS libraries)
    foreach(target IN LISTS targets_${library})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      elseif(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(linked ${target} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(linked ${target} LINK_LIBRARIES)
      endif()
      foreach(dependency IN LISTS linked)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
        if(DEFINED owner_${dependency} AND NOT owner_${dependency} STREQUAL library)
          list(APPEND links "${library}>${target}>${owner_${dependency}}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(layers_file ${CMAKE_BINARY_DIR}/kestrow_layers.cmake)
  file(CONFIGURE OUTPUT ${layers_file}
       CONTENT "set(KESTROW_LAYERS \"@libraries@\")\nset(KESTROW_LAYER_LINKS \"@links@\")\n" @ONLY)
  if(KESTROW_BUILD_TESTS)
    add_test(NAME kestrow-layers
             COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DLAYERS_FILE=${layers_file}
                     -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
    # The check itself, on a tree that reaches up once by an include and once by a link.
    set(planted ${CMAKE_SOURCE_DIR}/tests/layers/planted)
    add_test(NAME kestrow-layers-planted
             COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${planted} -DLAYERS_FILE=${planted}/layers.cmake
                     -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)
    set_tests_properties(kestrow-layers-planted PROPERTIES
      PASS_REGULAR_EXPRESSION "\n  libs/kestrow-rules/src/reaches_up.cpp: kestrow-rules includes kestrow-platform above it: [^\n]*\n  libs/kestrow-core: target kestrow-core links kestrow-platform above it\n.*2 reach\\(es\\) above the layer order")
  endif()
endfunction()
