# The tamrix tool run end to end as its users run it, in both lanes: the test
# program starts the tool beside it (under Wine in win32, both run there).
tamrix_test(tool_test tool_test.cpp)
add_dependencies(tool_test tamrix_tool)
target_compile_definitions(tool_test PRIVATE
  TAMRIX_VERSION="${PROJECT_VERSION}" TAMRIX_LANE="${TAMRIX_LANE}")
# The sample exchange and the drawn picture, beside the test in the build folder.
foreach(file exchange.ini document.htm document.dat)
  configure_file(${PROJECT_SOURCE_DIR}/examples/exchange/${file} ${CMAKE_BINARY_DIR}/tool-sample/${file} COPYONLY)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/resources/picture.bmp ${CMAKE_BINARY_DIR}/tool-sample/picture.bmp COPYONLY)
# The tool's JSON reader checks the JSON and SARIF that lint prints.
target_sources(tool_test PRIVATE ${PROJECT_SOURCE_DIR}/tools/json.cpp ${PROJECT_SOURCE_DIR}/tools/text.cpp)
target_include_directories(tool_test PRIVATE ${PROJECT_SOURCE_DIR}/tools)
