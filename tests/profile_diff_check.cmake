# The differential check of the profile reads (cmake -P): generated exchange
# INI files read through the linux32 library and through the DLL under Wine,
# each of which reads by the connector's own reader, and through Wine's own
# profile calls; both lanes must list exactly what Wine's reader answers.
#   LINUX32   the linux32 lane's build folder (profile_diff, libtamrix.so)
#   READER    the win32 lane's profile_diff.exe
#   WINE_RUN  script/wine-run
#   WORK      a folder of the check's own, made afresh
#   FIRST, COUNT  the files of this run: FIRST to FIRST + COUNT - 1 of the
#             check's (each run of a few reads its share side by side)
set(seed 20261224)
set(native ${LINUX32}/profile_diff)
if(NOT EXISTS ${native} OR NOT EXISTS ${LINUX32}/libtamrix.so)
  message("the linux32 lane is not built in ${LINUX32}: nothing to compare with")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/files)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

run(${native} generate ${WORK}/files ${FIRST} ${COUNT} ${seed})
run(${native} read ${WORK}/files ${FIRST} ${COUNT} ${WORK}/linux32.txt)
# Wine names the host's root Z:.
string(REPLACE "/" "\\" windows_work "Z:${WORK}")
run(${WINE_RUN} ${READER} read "${windows_work}\\files" ${FIRST} ${COUNT} "${windows_work}\\win32.txt")
run(${WINE_RUN} ${READER} system "${windows_work}\\files" ${FIRST} ${COUNT} "${windows_work}\\system.txt")
run(${native} compare ${WORK}/files ${WORK}/linux32.txt ${WORK}/system.txt)
run(${native} compare ${WORK}/files ${WORK}/win32.txt ${WORK}/system.txt)
