// The linux32 lane: the Windows operations the connector relies on, declared
// with their Windows names, types and constants, and provided by our own
// platform library (libtamrix_platform.so). Only what the connector, its
// tests and its tools use is here.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WINAPI
#define APIENTRY
#define TAMRIX_EXPORT extern "C" __attribute__((visibility("default")))
#define TAMRIX_PLATFORM_API extern "C" __attribute__((visibility("default")))

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint16_t WCHAR; // a UTF-16 code unit, as on Windows
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef char CHAR;
typedef size_t SIZE_T;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef void *HMODULE;
typedef void *HLOCAL;
typedef void *HWND;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef void *LPSECURITY_ATTRIBUTES;
typedef void *LPOVERLAPPED;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *LPFILETIME;
typedef const FILETIME *LPCFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME;
typedef const SYSTEMTIME *LPCSYSTEMTIME;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_SIZE 0xFFFFFFFFu
// The error codes that GetLastError answers here, with their Windows values.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SAME_DEVICE 17u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_UNEXP_NET_ERR 59u
#define ERROR_NETNAME_DELETED 64u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_DISK_FULL 112u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NETWORK_UNREACHABLE 1231u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_NAME_NORMALIZED 0x0u
#define VOLUME_NAME_DOS 0x0u
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

#define LMEM_FIXED 0x0000u

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define IDOK 1

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// Files. Sharing follows the Windows rules for FILE_SHARE_READ and for no
// sharing between all openers, in this process or another: readers that share
// reading share with each other, a writer excludes every other opener, a
// reader excludes writers, and an opener that shares nothing excludes
// everyone; other share modes are refused (ERROR_INVALID_PARAMETER). A file
// that is open cannot be moved, replaced or deleted. The dispositions are
// CREATE_NEW, CREATE_ALWAYS and OPEN_EXISTING. FILE_FLAG_DELETE_ON_CLOSE
// removes the file when its handle is closed. FlushFileBuffers and
// SetFileTime need a handle opened for writing, as on Windows.
TAMRIX_PLATFORM_API HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD disposition, DWORD attributes, HANDLE templ);
TAMRIX_PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
TAMRIX_PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
TAMRIX_PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD high);
TAMRIX_PLATFORM_API BOOL CloseHandle(HANDLE file);
// Makes the file's bytes durable, as Windows does, and no more: fsync of the
// file alone. The name of a new file is not made durable by it; the
// write-through move that gives the file its place does that.
TAMRIX_PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
// Without MOVEFILE_WRITE_THROUGH the move is the rename alone, durable
// whenever the system writes the folder. With it the move is durable when the
// call returns: after the rename the target's folder is synced, and the
// source's when it is another one.
TAMRIX_PLATFORM_API BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
TAMRIX_PLATFORM_API BOOL DeleteFileA(LPCSTR name);
// A name that is neither a plain file nor a folder (a device, a pipe, a
// socket) answers FILE_ATTRIBUTE_DEVICE, which Windows keeps for such names.
TAMRIX_PLATFORM_API DWORD GetFileAttributesA(LPCSTR name);
// The path of the file that an open handle names, every link on the way
// resolved (flags 0: FILE_NAME_NORMALIZED | VOLUME_NAME_DOS, the only form
// here). A Linux path has no volume, so where Windows answers
// \\?\C:\folder\file this answers the absolute path /folder/file. Answers
// the path's length when it fits `size` with its terminator, else the size
// it needs with its terminator (nothing written), and 0 with the last error
// set when the file has no path any more (removed or moved away since it was
// opened: ERROR_FILE_NOT_FOUND) or the handle is no open handle.
TAMRIX_PLATFORM_API DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags);
// Only FILE_ATTRIBUTE_READONLY means anything here: with it the file loses
// every write permission bit, without it the owner's comes back (a folder
// keeps its mode). FILE_ATTRIBUTE_NORMAL alone clears it.
TAMRIX_PLATFORM_API BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
// One name of a folder's listing, as FindFirstFileA and FindNextFileA answer
// it: its attributes as GetFileAttributesA answers them, its size and last
// write time, and its name within the folder.
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
// The names of a folder that match a pattern: `pattern` is a folder's path
// and a last name in which `*` stands for any run of characters and `?` for
// any one character, compared as the layer's names are (case counts). The
// first match is answered with a search handle for FindNextFileA, which
// FindClose ends; no match is ERROR_FILE_NOT_FOUND, a missing folder
// ERROR_PATH_NOT_FOUND, the end of the matches ERROR_NO_MORE_FILES. A name
// that does not fit cFileName is cut to fit.
TAMRIX_PLATFORM_API HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found);
TAMRIX_PLATFORM_API BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA found);
TAMRIX_PLATFORM_API BOOL FindClose(HANDLE search);
// What an open handle is: FILE_TYPE_DISK, as every handle of this layer is a
// plain file's (CreateFileA opens nothing else); FILE_TYPE_UNKNOWN with the
// last error set for a handle that is no open handle.
TAMRIX_PLATFORM_API DWORD GetFileType(HANDLE file);

// Why the calling thread's last failing call failed, as Windows says it.
// Every call here that fails sets it: a missing file is ERROR_FILE_NOT_FOUND,
// or ERROR_PATH_NOT_FOUND when a folder of the path is missing; a file that
// another opener holds is ERROR_SHARING_VIOLATION when it is opened, moved or
// deleted, and ERROR_ACCESS_DENIED when a move would replace it; a folder in
// the way or a read-only file is ERROR_ACCESS_DENIED; a full disk
// ERROR_DISK_FULL; an existing target of a move without
// MOVEFILE_REPLACE_EXISTING ERROR_ALREADY_EXISTS, an existing file for
// CREATE_NEW ERROR_FILE_EXISTS; a handle that is no open handle
// ERROR_INVALID_HANDLE; the failures of a network share as Windows names
// them (ERROR_NETWORK_UNREACHABLE for a network or host out of reach,
// ERROR_SEM_TIMEOUT for a server that does not answer in time,
// ERROR_NETNAME_DELETED for a connection or a server's handle lost,
// ERROR_UNEXP_NET_ERR for a fault the remote side reported); what the system
// cannot say more of ERROR_GEN_FAILURE. A successful call leaves it as it was, unless Windows
// sets it then too (CREATE_ALWAYS, a GetFileSize whose low part is all ones).
TAMRIX_PLATFORM_API DWORD GetLastError(void);
TAMRIX_PLATFORM_API void SetLastError(DWORD error);

// File times: 100-nanosecond intervals since 1601-01-01 UTC. Linux keeps no
// settable creation time: GetFileTime answers the last write time for it and
// SetFileTime sets last access and last write.
TAMRIX_PLATFORM_API BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
TAMRIX_PLATFORM_API BOOL SetFileTime(HANDLE file, LPCFILETIME creation, LPCFILETIME access, LPCFILETIME write);
// The local conversions use the local-time bias in force now, as Windows does.
TAMRIX_PLATFORM_API BOOL FileTimeToLocalFileTime(LPCFILETIME utc, LPFILETIME local);
TAMRIX_PLATFORM_API BOOL LocalFileTimeToFileTime(LPCFILETIME local, LPFILETIME utc);
TAMRIX_PLATFORM_API BOOL FileTimeToSystemTime(LPCFILETIME time, LPSYSTEMTIME system);
TAMRIX_PLATFORM_API BOOL SystemTimeToFileTime(LPCSYSTEMTIME system, LPFILETIME time);

// Profile (INI) files.
TAMRIX_PLATFORM_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                                                   DWORD size, LPCSTR file);
TAMRIX_PLATFORM_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int fallback, LPCSTR file);

// Code pages. The ANSI code page is Windows-1252, as on a Western European
// Windows. MultiByteToWideChar takes CP_UTF8 only: each byte that begins no
// well-formed sequence becomes U+FFFD. WideCharToMultiByte takes CP_ACP
// (or 1252) only: a character that Windows-1252 lacks becomes its best fit
// as Windows gives it (U+0100 becomes "A") or "?"; each unit of a surrogate
// pair becomes one "?". Both take no flags, and no default character; a
// size of 0 asks for the length, a count of -1 converts up to the zero
// character with it. They answer the length written, or 0 with
// ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
#define CP_ACP 0u
#define CP_UTF8 65001u
TAMRIX_PLATFORM_API int MultiByteToWideChar(UINT code_page, DWORD flags, const char *bytes, int count, WCHAR *wide,
                                            int size);
TAMRIX_PLATFORM_API int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR *wide, int count, char *bytes,
                                            int size, const char *fallback, BOOL *used_fallback);

// Waits `milliseconds`.
TAMRIX_PLATFORM_API void Sleep(DWORD milliseconds);
// The milliseconds since some moment in the past, wrapping around at 2^32, as
// Windows counts them.
TAMRIX_PLATFORM_API DWORD GetTickCount(void);

// Memory blocks.
TAMRIX_PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T size);
TAMRIX_PLATFORM_API HLOCAL LocalFree(HLOCAL block);

// The modal message box: here the caption and the text go to standard error,
// and the call returns as if OK had been pressed.
TAMRIX_PLATFORM_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

// Formatting: wsprintfA writes at most 1024 bytes with the terminator.
// _snprintf writes at most `size` bytes, as the Windows runtime's does: a text
// of exactly `size` characters gets no terminator and answers `size`, a longer
// one is cut to `size` characters without terminator and answers -1.
TAMRIX_PLATFORM_API int wsprintfA(LPSTR buffer, LPCSTR format, ...);
TAMRIX_PLATFORM_API int _snprintf(char *buffer, size_t size, const char *format, ...);
