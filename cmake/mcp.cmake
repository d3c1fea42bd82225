# bin/zanfold_mcp/: the MCP server program. It shares no code with the app and links none of its
# libraries; it reaches the app only through the control socket at run time.
find_package(nlohmann_json 3 REQUIRED)

# The program's parts, compiled once for the program and its tests.
add_library(mcp_server_objects OBJECT
  src/bin/zanfold_mcp/control_client.cpp
  src/bin/zanfold_mcp/mcp_server.cpp
  src/bin/zanfold_mcp/tool_catalogue.cpp)
target_include_directories(mcp_server_objects PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(mcp_server_objects PUBLIC nlohmann_json::nlohmann_json fmt::fmt PRIVATE zanfold_warnings)

add_executable(zanfold-mcp src/bin/zanfold_mcp/main.cpp)
target_link_libraries(zanfold-mcp PRIVATE mcp_server_objects zanfold_warnings)
target_compile_definitions(zanfold-mcp PRIVATE ZANFOLD_VERSION="${PROJECT_VERSION}")

if(BUILD_TESTING)
zanfold_test(mcp_tests
  SOURCES
    tests/mcp/fake_control_server.cpp
    tests/mcp/mcp_process.cpp
    tests/mcp/tool_catalogue_test.cpp
    tests/mcp/control_client_test.cpp
    tests/mcp/mcp_server_test.cpp
    tests/mcp/mcp_program_test.cpp
    tests/mcp/mcp_sdk_test.cpp
  LIBS mcp_server_objects)
add_dependencies(mcp_tests zanfold-mcp)
target_compile_definitions(mcp_tests PRIVATE ZANFOLD_MCP_BIN="$<TARGET_FILE:zanfold-mcp>"
  ZANFOLD_VERSION="${PROJECT_VERSION}")
endif()
