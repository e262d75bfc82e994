# In-process, and by a remote client through the host.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
include(${PROJECT_SOURCE_DIR}/tests/server/served_by_host.cmake)
