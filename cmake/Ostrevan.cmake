# Shared build rules: warnings, sanitizers, the product tree and test registration.

# The runnable product tree (same shape as the installed one).
set(OSTREVAN_PRODUCT_DIR "${CMAKE_BINARY_DIR}/product")
set(OSTREVAN_PRODUCT_BIN_DIR "${OSTREVAN_PRODUCT_DIR}/bin")
set(OSTREVAN_PRODUCT_PLUGINS_DIR "${OSTREVAN_PRODUCT_DIR}/plugins")
file(MAKE_DIRECTORY "${OSTREVAN_PRODUCT_BIN_DIR}" "${OSTREVAN_PRODUCT_PLUGINS_DIR}"
     "${OSTREVAN_PRODUCT_DIR}/Resources" "${OSTREVAN_PRODUCT_DIR}/I18n")

if(OSTREVAN_SANITIZE)
  add_compile_options(-fsanitize=${OSTREVAN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${OSTREVAN_SANITIZE})
endif()

# A module library is linked with --no-undefined, so that a missing symbol fails the build rather
# than the load. clang links its sanitizer run-times into programs only: an instrumented library
# then refers to functions that the program provides, so those builds leave the check out.
if(OSTREVAN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(OSTREVAN_NO_UNDEFINED_LINK_OPTION "")
else()
  set(OSTREVAN_NO_UNDEFINED_LINK_OPTION "LINKER:--no-undefined")
endif()

# Warnings for our own targets only (third-party code is compiled elsewhere or header-only).
function(ostrevan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wcast-align
                                           -Wformat=2 -Wimplicit-fallthrough
                                           $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  # clang checks the lock annotations (marrow/thread_annotations.h); GCC has no such analysis.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
  endif()
  if(OSTREVAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # GCC's flow analysis reports false "may be used uninitialized" warnings inside libstdc++
  # (std::regex, std::function) once sanitizer instrumentation is in; they are not ours.
  if(OSTREVAN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# A shared library of ours: hidden symbols by default, exports marked explicitly.
function(ostrevan_shared_library target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  ostrevan_warnings(${target})
endfunction()

# A program of the product: lands in product/bin and finds the libraries beside it.
function(ostrevan_product_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${OSTREVAN_PRODUCT_BIN_DIR}"
    BUILD_RPATH "$ORIGIN")
  ostrevan_warnings(${target})
endfunction()

# A shared library that the product's programs load: lands in product/bin.
function(ostrevan_product_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${OSTREVAN_PRODUCT_BIN_DIR}"
    BUILD_RPATH "$ORIGIN")
  ostrevan_shared_library(${target})
endfunction()

# A GoogleTest executable registered with ctest. Extra arguments: sources.
# Usage: ostrevan_test(NAME name SOURCES a.cc b.cc LIBS x y [LABELS l])
function(ostrevan_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  ostrevan_warnings(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # Discovered tests take their properties through a flat list, where a list of labels would
  # fall apart: join the labels into one (ctest -L matches a regular expression, so
  # "-L concurrency" still selects "core,concurrency").
  string(REPLACE ";" "," labels "${T_LABELS}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${labels}" ENVIRONMENT "OSTREVAN_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# The backend module's version folder in the product tree.
set(OSTREVAN_FERNHOOK_VERSION "1.0.0")
set(OSTREVAN_FERNHOOK_DIR "${OSTREVAN_PRODUCT_PLUGINS_DIR}/Fernhook/${OSTREVAN_FERNHOOK_VERSION}")
