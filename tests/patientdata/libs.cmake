# Patient data changes and cancelled admissions on a private copy of the demo
# database, with the real bureau stand-in behind the real runner, in-process
# and through the host.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
include(${PROJECT_SOURCE_DIR}/tests/server/served_by_host.cmake)
add_dependencies(test_${area} SiInterface orielsirunner)
target_compile_definitions(test_${area} PRIVATE SI_INTERFACE_SO="$<TARGET_FILE:SiInterface>")
list(APPEND libs oriel_bureau_state oriel_text)
