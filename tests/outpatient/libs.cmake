# The real server library, loaded in-process from a private copy beside its
# own ini file, on a private copy of the demo database.
add_dependencies(test_${area} OrielPublic)
target_compile_definitions(test_${area} PRIVATE ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>")
target_sources(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_fixture.cpp)
list(APPEND libs oriel_automation oriel_profile oriel_config oriel_packet oriel_db)
