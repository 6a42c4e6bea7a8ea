# The platform layer on the real Win32 API (the Windows build): a foo_win.cc beside each
# foo_posix.cc, and the tests that check the same behaviour on the real API.
set(PLATFORM_SOURCES
  text.cc text_win.cc command_line.cc paths.cc paths_win.cc registry.cc registry_win.cc
  named_mutex_win.cc process_win.cc shared_library_win.cc resources.cc
  resources_win.cc shell.cc shell_win.cc drives_win.cc prefix_win.cc owned_database.cc
  shell_link.cc shell_link_file.cc system_info_win.cc smbios.cc clipboard_win.cc event_log_win.cc
  process_times_win.cc helper_process_win.cc com_win.cc)
set(PLATFORM_TESTS
  text_test.cc command_line_test.cc path_text_test.cc resources_test.cc smbios_test.cc
  text_win_test.cc paths_win_test.cc registry_win_test.cc named_mutex_win_test.cc
  process_win_test.cc thread_count_test.cc shared_library_win_test.cc resources_win_test.cc
  shell_win_test.cc drives_win_test.cc system_info_win_test.cc clipboard_win_test.cc
  event_log_win_test.cc process_times_win_test.cc com_win_test.cc)

add_library(platform ${PLATFORM_SOURCES})
target_include_directories(platform PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform PUBLIC Threads::Threads SQLiteCpp
  PRIVATE SQLite::SQLite3 advapi32 shell32 ole32 oleaut32 uuid wbemuuid iphlpapi setupapi
    opengl32 gdi32 user32)

# Test helper programs, found beside the test program at run time.
add_executable(platform_test_child testing/child_main.cc)
target_link_libraries(platform_test_child PRIVATE platform)

nimbrel_test(platform_test SOURCES ${PLATFORM_TESTS} LIBS platform)
nimbrel_add_resources(platform_test ${CMAKE_CURRENT_SOURCE_DIR}/testing/win_resources/resources.manifest)
# The test compares with the source files, copied beside it (it sees Windows paths only).
file(COPY testing/win_resources DESTINATION ${CMAKE_CURRENT_BINARY_DIR})
add_library(platform_test_library MODULE testing/test_library.cc)
set_target_properties(platform_test_library PROPERTIES PREFIX "")
add_dependencies(platform_test platform_test_child platform_test_library)
