# sGetData served by the real host (over HTTP) from a private copy of the
# server library beside its own ini, and a libpq fetch as the floor.
add_dependencies(${name} orielhost OrielPublic)
target_compile_definitions(${name} PRIVATE
  ORIELHOST_PATH="$<TARGET_FILE:orielhost>"
  TEST_OBJECT_LIBRARY="unused"
  ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>")
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_fixture.cpp)
list(APPEND libs oriel_host oriel_registry oriel_profile oriel_config oriel_packet oriel_automation)
