# On a private copy of the demo database: the server library in-process, and
# served by the real host to clients over HTTP.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
include(${PROJECT_SOURCE_DIR}/tests/server/served_by_host.cmake)
