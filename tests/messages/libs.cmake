# In-process on a private copy of the demo database, and through the real host.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
include(${PROJECT_SOURCE_DIR}/tests/server/served_by_host.cmake)
