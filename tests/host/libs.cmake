# The host tests run the real orielhost and load a test server library into
# it through the class registry.
add_library(oriel_host_testobject MODULE ${CMAKE_CURRENT_LIST_DIR}/testobject/test_object.cpp)
target_link_libraries(oriel_host_testobject PRIVATE oriel_automation)
target_include_directories(oriel_host_testobject PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(test_host orielhost oriel_host_testobject)
target_compile_definitions(test_host PRIVATE
  ORIELHOST_PATH="$<TARGET_FILE:orielhost>"
  TEST_OBJECT_LIBRARY="$<TARGET_FILE:oriel_host_testobject>")
list(APPEND libs oriel_host oriel_registry)
