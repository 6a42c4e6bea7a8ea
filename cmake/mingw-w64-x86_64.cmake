# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread, std::mutex)
# whose test programs run under Wine. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NIMBREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${NIMBREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NIMBREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NIMBREL_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${NIMBREL_MINGW_TRIPLE}-gcc-posix)

# NIMBREL_WIN_LIBS: the third-party libraries built by scripts/build-windows-libs.sh.
set(NIMBREL_WIN_LIBS "" CACHE PATH "Folder of the Windows third-party libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${NIMBREL_MINGW_TRIPLE} ${NIMBREL_WIN_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A clean Windows has no libgcc, libstdc++ or winpthread DLLs: everything of the compiler's own
# runtime is linked in (-static covers winpthread; system DLLs are still imported).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every Windows program that CMake or CTest runs goes through Wine, each run in its own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
