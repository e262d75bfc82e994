# R_UpdateData on a private copy of the server library beside its own ini,
# and libpq running the same UPDATE statements as the floor.
add_dependencies(${name} OrielPublic)
target_compile_definitions(${name} PRIVATE ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>")
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_fixture.cpp)
list(APPEND libs oriel_profile oriel_config oriel_packet oriel_automation)
