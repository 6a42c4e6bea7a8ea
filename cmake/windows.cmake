# The Windows build's own set-up, included by the top-level CMakeLists.txt under WIN32: the test
# framework, the Win32 API level and the third-party libraries of scripts/build-windows-libs.sh
# (NIMBREL_WIN_LIBS), under the target names the Linux build gets from its packages.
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
enable_language(RC)

if(NOT NIMBREL_WIN_LIBS OR NOT EXISTS ${NIMBREL_WIN_LIBS}/.complete)
  message(FATAL_ERROR "NIMBREL_WIN_LIBS must name the folder scripts/build-windows-libs.sh printed")
endif()
# Static libraries only: the programs carry everything but the system DLLs.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
# OpenSSL first: curl's package finds it again for its TLS.
set(OPENSSL_USE_STATIC_LIBS ON)
set(OPENSSL_ROOT_DIR ${NIMBREL_WIN_LIBS})
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
find_package(CURL REQUIRED CONFIG)
# The UI kit's skins: ZIP archives of XML layouts.
find_package(libzip REQUIRED CONFIG)
find_package(pugixml REQUIRED CONFIG)

# Header-only: Debian's fmt and nlohmann-json headers, copied into the libraries' folder.
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${NIMBREL_WIN_LIBS}/include
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${NIMBREL_WIN_LIBS}/include)

# libarchive and liblzma under the names the Linux build's pkg-config gives them.
add_library(PkgConfig::LIBLZMA STATIC IMPORTED)
set_target_properties(PkgConfig::LIBLZMA PROPERTIES
  IMPORTED_LOCATION ${NIMBREL_WIN_LIBS}/lib/liblzma.a
  INTERFACE_INCLUDE_DIRECTORIES ${NIMBREL_WIN_LIBS}/include
  INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
add_library(PkgConfig::LIBARCHIVE STATIC IMPORTED)
set_target_properties(PkgConfig::LIBARCHIVE PROPERTIES
  IMPORTED_LOCATION ${NIMBREL_WIN_LIBS}/lib/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${NIMBREL_WIN_LIBS}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "PkgConfig::LIBLZMA;ZLIB::ZLIB;bcrypt")
