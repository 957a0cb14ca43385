# The profile reads. The differential check reads the same generated exchange
# INI files through the exports of both lanes' builds and compares: it runs
# in the win32 lane, which script/test builds after linux32, and takes the
# linux32 lane's programs from that lane's build folder.
add_executable(profile_diff profile_diff.cpp)
target_link_libraries(profile_diff PRIVATE tamrix_host)
add_dependencies(profile_diff tamrix)
if(WIN32)
  set(TAMRIX_LINUX32_BUILD ${PROJECT_SOURCE_DIR}/build/linux32 CACHE PATH
      "The linux32 lane's build folder, for the differential check of the profile reads")
  # 3000 files, dealt out among six runs, so that the test runner spreads
  # them: each read through the DLL opens the file, which under Wine takes
  # a large part of a millisecond.
  set(files_per_share 500)
  foreach(share RANGE 1 6)
    math(EXPR first "(${share} - 1) * ${files_per_share}")
    add_test(NAME profile_diff_${share}of6
             COMMAND ${CMAKE_COMMAND} -DLINUX32=${TAMRIX_LINUX32_BUILD} -DREADER=$<TARGET_FILE:profile_diff>
                     -DWINE_RUN=${PROJECT_SOURCE_DIR}/script/wine-run
                     -DWORK=${CMAKE_CURRENT_BINARY_DIR}/profile_diff_${share} -DFIRST=${first}
                     -DCOUNT=${files_per_share} -P ${CMAKE_CURRENT_SOURCE_DIR}/profile_diff_check.cmake)
    set_tests_properties(profile_diff_${share}of6 PROPERTIES SKIP_REGULAR_EXPRESSION "the linux32 lane is not built")
  endforeach()
endif()
