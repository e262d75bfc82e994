# On a private copy of the demo database.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
