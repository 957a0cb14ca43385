# The fuzz lane: the 32-bit Linux build on clang, whose libFuzzer and
# sanitizer runtimes for i386 come with Debian's compiler-rt package.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/linux32.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
