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

# nimbrel_add_resources(TARGET MANIFEST): the Windows form of the function in nimbrel.cmake. The
# manifest's files become PE resources of TARGET (a generated .rc file), which
# platform::FindResource finds with FindResourceW. Same manifest lines: "TYPE ID path".
enable_language(RC)
function(nimbrel_add_resources target manifest)
  get_filename_component(manifest_abs ${manifest} ABSOLUTE)
  get_filename_component(manifest_dir ${manifest_abs} DIRECTORY)
  file(STRINGS ${manifest_abs} lines)
  set(rc "")
  set(deps ${manifest_abs})
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(CONFIGURE "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX MATCH "^([A-Za-z0-9_]+)[ \t]+([0-9]+)[ \t]+(.+)$" ok "${line}")
    if(NOT ok)
      message(FATAL_ERROR "bad resource line: ${line}")
    endif()
    set(rtype ${CMAKE_MATCH_1})
    set(rid ${CMAKE_MATCH_2})
    set(rpath ${CMAKE_MATCH_3})
    # ICON and the other predefined types are parsed by the resource compiler (an .ico file for
    # ICON); the manifests' ICON is a PNG, so it needs its own Windows form first.
    if(rtype MATCHES "^(ICON|CURSOR|BITMAP|DIALOG|MENU|STRINGTABLE|VERSIONINFO|RCDATA|HTML|MANIFEST)$")
      message(FATAL_ERROR "resource type ${rtype} has no Windows form yet: ${line}")
    endif()
    if(NOT IS_ABSOLUTE ${rpath})
      set(rpath ${manifest_dir}/${rpath})
    endif()
    list(APPEND deps ${rpath})
    string(REPLACE "\\" "\\\\" rc_path "${rpath}")
    string(REPLACE "\"" "\"\"" rc_path "${rc_path}")
    string(APPEND rc "${rid} ${rtype} \"${rc_path}\"\n")
  endforeach()
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  file(WRITE ${gen}.in "${rc}")
  configure_file(${gen}.in ${gen} COPYONLY)
  set_source_files_properties(${gen} PROPERTIES OBJECT_DEPENDS "${deps}")
  target_sources(${target} PRIVATE ${gen})
endfunction()

add_subdirectory(src/platform)
