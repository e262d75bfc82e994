# A small in-process server library for the creation tests: built as a
# loadable module, its path handed to the tests at compile time.
add_library(oriel_test_comobject MODULE ${CMAKE_CURRENT_LIST_DIR}/comobject/echo_server.cpp)
target_link_libraries(oriel_test_comobject PRIVATE oriel_registry oriel_automation)
target_include_directories(oriel_test_comobject PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(oriel_test_comobject PROPERTIES CXX_VISIBILITY_PRESET hidden)
add_dependencies(test_registry oriel_test_comobject)
target_compile_definitions(test_registry PRIVATE
  ORIEL_TEST_COMOBJECT="$<TARGET_FILE:oriel_test_comobject>")
list(APPEND libs oriel_registry)
