# The real server library, loaded in-process from a private copy beside its
# own ini, and served by the real host for the remote-client test.
add_dependencies(test_${area} orielhost OrielPublic oriel_host_testobject)
target_compile_definitions(test_${area} PRIVATE
  ORIELHOST_PATH="$<TARGET_FILE:orielhost>"
  TEST_OBJECT_LIBRARY="$<TARGET_FILE:oriel_host_testobject>"
  ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>")
target_sources(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_fixture.cpp)
list(APPEND libs oriel_host oriel_registry oriel_profile oriel_config oriel_packet oriel_db oriel_automation)
