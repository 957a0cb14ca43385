# The exchange's document: storing and reading it back, in both lanes.
tamrix_test(records_test records_test.cpp)
if(WIN32)
  # Allocations that really fail in a 32-bit process, boxes seen through the
  # DLL's own import of MessageBoxA.
  tamrix_test(win32_faults_test win32_faults_test.cpp)
else()
  # Every allocation and file operation of the connector failing once, by the
  # posix platform layer's fault injection.
  tamrix_test(faults_test faults_test.cpp)
endif()
