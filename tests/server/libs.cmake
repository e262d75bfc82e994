# The server library itself is what these tests load; each test chooses its
# database through the ini file beside its copy.
include(${CMAKE_CURRENT_LIST_DIR}/server_library.cmake)
