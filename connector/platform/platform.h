// The platform operations the connector uses, under their Windows names and
// types. In the win32 lane they are the real calls of kernel32, user32 and the
// C runtime; in the linux32 lane the posix layer beside this header provides
// them. The connector includes this header only and never asks which
// platform it runs on.
#pragma once

#ifdef _WIN32
#include "win32/winapi.h"
#else
#include "posix/winapi.h"
#endif
