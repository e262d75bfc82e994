# The catalogue update in-process on a private copy of the server library,
# with the bureau stand-in behind its runner; libpq as the floor.
add_dependencies(${name} OrielPublic SiInterface orielsirunner)
target_compile_definitions(${name} PRIVATE
  ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>"
  SI_INTERFACE_SO="$<TARGET_FILE:SiInterface>")
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_fixture.cpp)
list(APPEND libs oriel_bureau_state oriel_profile oriel_config oriel_packet oriel_automation oriel_text)
