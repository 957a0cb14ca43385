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
# Hosts as separate processes on one exchange: two at once, one killed while
# it stores.
add_executable(store_host store_host.cpp)
target_link_libraries(store_host PRIVATE tamrix_host)
tamrix_test(hosts_test hosts_test.cpp)
add_dependencies(hosts_test store_host)
# The result section, read back by the platform's own profile reader.
tamrix_test(result_test result_test.cpp)
