#pragma once
// windows.h names many functions by macros (PostMessage, DrawText), which would rename the
// kit's methods of the same names in some files and not in others. It is included first here,
// once, and those macros are undone; the kit's Windows code calls the W functions by name.
#ifdef _WIN32
#include <windows.h>
#undef PostMessage
#undef DrawText
#undef SendMessage
#undef LoadImage
#undef CreateWindow
#undef GetMessage
#undef MessageBox
#endif
