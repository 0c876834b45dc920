# Fails when the committed bindings differ from the ones the build generated from the registry.
# cmake -DGENERATED=<build>/generated/web/bindings.ts -DCOMMITTED=<web>/src/bindings/generated.ts -P check_bindings.cmake
if(NOT EXISTS "${GENERATED}")
  message(FATAL_ERROR "${GENERATED} is missing: build the target kestrow-web-bindings first")
endif()
file(READ "${GENERATED}" generated_text)
file(READ "${COMMITTED}" committed_text)
if(NOT generated_text STREQUAL committed_text)
  message(FATAL_ERROR "src/bindings/generated.ts differs from the native command registry; rewrite it with "
                      "`cmake --build --preset debug --target kestrow-web-bindings-update` and commit it")
endif()
message(STATUS "The committed command bindings match the native command registry")
