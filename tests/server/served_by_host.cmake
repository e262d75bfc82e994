# For a test area that also serves the server library through the real host,
# registered in a test registry.
add_dependencies(test_${area} orielhost oriel_host_testobject)
target_compile_definitions(test_${area} PRIVATE
  ORIELHOST_PATH="$<TARGET_FILE:orielhost>"
  TEST_OBJECT_LIBRARY="$<TARGET_FILE:oriel_host_testobject>")
list(APPEND libs oriel_host oriel_registry)
