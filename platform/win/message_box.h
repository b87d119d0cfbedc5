// The message box of a program without a desktop: the operator's line goes to standard error
// (the journal, under the init system), and as nobody can dismiss it the call returns at once.
#pragma once

#include "wintypes.h"

constexpr DWORD MB_OK = 0x00000000;
constexpr DWORD MB_ICONERROR = 0x00000010;
constexpr DWORD MB_SERVICE_NOTIFICATION = 0x00200000;
constexpr int IDOK = 1;

// Writes one line "<caption>: <text>" to standard error; answers IDOK.
int MessageBoxA(void* owner, const char* text, const char* caption, DWORD type);
