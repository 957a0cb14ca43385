# Direct tests of the posix platform layer: plain test programs linked to the
# layer itself, without the connector.
add_executable(platform_test
  platform_profile_test.cpp
  platform_files_test.cpp
  platform_times_test.cpp
  platform_format_test.cpp)
target_link_libraries(platform_test PRIVATE tamrix_platform GTest::gtest_main)
# Files of 4 GiB and more, and times beyond 2038, as the layer itself sees them.
target_compile_definitions(platform_test PRIVATE _FILE_OFFSET_BITS=64 _TIME_BITS=64)
gtest_discover_tests(platform_test DISCOVERY_MODE PRE_TEST
                     PROPERTIES ENVIRONMENT "${TAMRIX_TEST_ENV}")
