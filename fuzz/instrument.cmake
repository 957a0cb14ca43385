# The fuzz lane's instrumentation, for every target of the build: the fuzz
# targets and the libraries they link (the connector, its platform layer, the
# host side, the tool's core) are compiled for libFuzzer's coverage with
# ASan and UBSan. The programs and the shared libraries share the sanitizers'
# runtime as a shared library, since a library linked with --no-undefined
# cannot leave the runtime's symbols to the program; the programs find it
# through their run path.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz targets need clang (the fuzz preset)")
endif()

add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined -shared-libsan)

separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-runtime-dir
                OUTPUT_VARIABLE sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
list(APPEND CMAKE_BUILD_RPATH ${sanitizer_runtime_dir})
# libFuzzer, for the fuzz targets: linked as a library after the runtime, which
# has to be the first library a program loads (-fsanitize=fuzzer would put
# libFuzzer and the C++ library it needs in front of it).
set(libfuzzer ${sanitizer_runtime_dir}/libclang_rt.fuzzer-i386.a)
