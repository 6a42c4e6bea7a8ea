# The Windows build's own set-up, included by the top-level CMakeLists.txt under WIN32.
find_package(Threads REQUIRED)

# GoogleTest from the sources Debian's libgtest-dev installs (/usr/src/googletest), built with the
# cross compiler: the host's libgtest is a Linux library.
set(NIMBREL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${NIMBREL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# (its CMakeLists defines the GTest::gtest, GTest::gtest_main and GTest::gmock aliases)

# Unicode Win32 (the W functions), Windows 10 API level, no min/max macros.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        WINVER=0x0A00)

enable_testing()

# nimbrel_test(NAME SOURCES... LIBS ...): one GoogleTest binary labelled "unit". One CTest test
# per binary: every run gets a fresh Wine prefix (seconds to make), so not one per test case.
function(nimbrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "unit;wine" TIMEOUT 300)
endfunction()

add_subdirectory(src/platform)
