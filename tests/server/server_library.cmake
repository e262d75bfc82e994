# For a test area that loads the real server library in-process, from a
# private copy beside its own ini file (server_fixture.h).
add_dependencies(test_${area} OrielPublic)
target_compile_definitions(test_${area} PRIVATE ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>")
if(NOT area STREQUAL "server")
  target_sources(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/server/server_fixture.cpp)
endif()
list(APPEND libs oriel_automation oriel_profile oriel_config oriel_packet oriel_db)
