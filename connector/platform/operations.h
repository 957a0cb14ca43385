// The platform operations that the test seam of both lanes counts and can
// make fail (testing.h), one line each, in the order of the enumeration: the
// one list from which testing.h makes `tamrix_platform::op` and the tests
// name the operations. Adding an operation is one line here, its check in
// the posix call and its stand-in in win32/faults.cpp.
//
//   TAMRIX_OPERATION(name)    an operation, `op::name`
//
// This file has no include guard: the includer defines the macro, includes
// it, and finds it undefined again afterwards.

TAMRIX_OPERATION(local_alloc)    // LocalAlloc
TAMRIX_OPERATION(create_read)    // CreateFileA for reading
TAMRIX_OPERATION(create_write)   // CreateFileA for writing
TAMRIX_OPERATION(read_file)      // ReadFile
TAMRIX_OPERATION(write_file)     // WriteFile
TAMRIX_OPERATION(get_file_size)  // GetFileSize
TAMRIX_OPERATION(get_file_time)  // GetFileTime
TAMRIX_OPERATION(set_file_time)  // SetFileTime
TAMRIX_OPERATION(to_local)       // FileTimeToLocalFileTime
TAMRIX_OPERATION(to_utc)         // LocalFileTimeToFileTime
TAMRIX_OPERATION(to_system)      // FileTimeToSystemTime
TAMRIX_OPERATION(from_system)    // SystemTimeToFileTime
TAMRIX_OPERATION(move_file)      // MoveFileExA
TAMRIX_OPERATION(delete_file)    // DeleteFileA
TAMRIX_OPERATION(get_attributes) // GetFileAttributesA
TAMRIX_OPERATION(set_attributes) // SetFileAttributesA
TAMRIX_OPERATION(profile_read)   // GetPrivateProfileStringA and GetPrivateProfileIntA (posix only: the
                                 // connector reads its INI file itself; the tests read by them)
TAMRIX_OPERATION(flush_file)     // FlushFileBuffers
TAMRIX_OPERATION(final_path)     // GetFinalPathNameByHandleA
TAMRIX_OPERATION(find_file)      // FindFirstFileA and FindNextFileA

#undef TAMRIX_OPERATION
