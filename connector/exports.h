// The connector's exports, one line each, in the order of the host's calls:
// the one list from which the build makes the DLL's .def file and the Linux
// library's version script, and from which the host side types and resolves
// the exports. Adding or renaming an export is one line here; a line without
// its function in the connector fails the link in both lanes.
//
//   TAMRIX_ENTRY(result, name, parameters, stack bytes)
//       the stdcall entry point, exported as `name` (the .def file maps it to
//       its decorated name, name@bytes);
//   TAMRIX_CALL(result, name, parameters)
//       a cdecl export, named BVX_ followed by `name`.
//
// This file has no include guard: the includer defines both macros, includes
// it, and finds them undefined again afterwards. Without them it declares the
// 25 exports as the connector defines them (TAMRIX_EXPORT from the platform
// header, the structures from host_abi.h), so that a definition whose
// parameters differ from this list does not compile.

#ifndef TAMRIX_ENTRY
#define TAMRIX_ENTRY(result, name, parameters, stack_bytes) TAMRIX_EXPORT result WINAPI name parameters;
#endif
#ifndef TAMRIX_CALL
#define TAMRIX_CALL(result, name, parameters) TAMRIX_EXPORT result BVX_##name parameters;
#endif

TAMRIX_ENTRY(BOOL, LibMain, (HINSTANCE instance, DWORD reason, LPVOID reserved), 12)
TAMRIX_CALL(int, GetOption, (int code, int *value, char *text, unsigned size))
TAMRIX_CALL(int, GetImage, (int kind))
TAMRIX_CALL(int, CabinetOpen, (const char *base, int, int, int, int, int, char *user_dir))
TAMRIX_CALL(void, CabinetClose, (void))
TAMRIX_CALL(int, DataGet, (int id, int, int, int, void **answer, int *value))
TAMRIX_CALL(int, DataGet2, (void))
TAMRIX_CALL(void, DataExtSet, (int, int, const char *text))
TAMRIX_CALL(void, DataExtGet, (int, int, char **block))
TAMRIX_CALL(DWORD *, PatientsList, (int *count))
TAMRIX_CALL(long long, PatientFind, (void))
TAMRIX_CALL(long long, PatientRef, (DWORD low, DWORD high))
TAMRIX_CALL(void, Free, (void *block))
TAMRIX_CALL(record_cursor *, RecordOpen, (void))
TAMRIX_CALL(int, RecordClose, (record_cursor *cursor))
TAMRIX_CALL(int, RecordCount, (void))
TAMRIX_CALL(DWORD *, RecordsList, (int *count))
TAMRIX_CALL(int, RecordReadNext, (record_cursor *cursor, char **data, record_info *info, unsigned flags))
TAMRIX_CALL(void, RecordJump, (void))
TAMRIX_CALL(void, RecordDelete, (void))
TAMRIX_CALL(void, SetRecordInfo, (void))
TAMRIX_CALL(int, GetRecordInfo, (void))
TAMRIX_CALL(void, RecordExtCreate, (record_info *info))
TAMRIX_CALL(void, RecordExtFree, (record_info *info))
TAMRIX_CALL(int, RecordNew, (const document_record *record))

#undef TAMRIX_ENTRY
#undef TAMRIX_CALL
