# The picture and version resources exist only in the DLL: win32 lane alone.
# The test reads the version resource through version.dll; the library itself
# does not import it.
tamrix_test(resources_test resources_test.cpp)
target_link_libraries(resources_test PRIVATE version)
