# A Free Pascal client (fpc_client.pas with examples/fpc/orielpacket.pas),
# compiled by the test, against the server library served by the real host.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
include(${PROJECT_SOURCE_DIR}/tests/server/served_by_host.cmake)
target_compile_definitions(test_${area} PRIVATE ORIEL_SOURCE="${PROJECT_SOURCE_DIR}")
