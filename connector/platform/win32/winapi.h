// The win32 lane: the real Windows calls, as the toolchain declares them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Exports of the connector: the .def file lists them by undecorated name.
#define TAMRIX_EXPORT extern "C"
