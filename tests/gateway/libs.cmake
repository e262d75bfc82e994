# NhSiBsn through the server object (a private copy of the library beside its
# own ini and its bureau runner) and through the real host, against the
# bureau stand-in (bureau-sim) and three small libraries of our own
# (tests/insurance/libraries), each built as SiInterface.so in a folder of its
# own; a test picks one by LD_LIBRARY_PATH before the runner starts.
include(${PROJECT_SOURCE_DIR}/tests/server/server_library.cmake)
include(${PROJECT_SOURCE_DIR}/tests/server/served_by_host.cmake)

set(fixture_source ${PROJECT_SOURCE_DIR}/tests/insurance/libraries/si_fixture.cpp)
foreach(fixture lacks_init lacks_business_handle echo)
  add_library(si_fixture_${fixture} MODULE ${fixture_source})
  set_target_properties(si_fixture_${fixture} PROPERTIES
    PREFIX "" OUTPUT_NAME SiInterface
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/insurance/${fixture}
    CXX_VISIBILITY_PRESET hidden)
  add_dependencies(test_${area} si_fixture_${fixture})
endforeach()
target_compile_definitions(si_fixture_lacks_init PRIVATE GATEWAY_FIXTURE_BUSINESS_HANDLE)
target_compile_definitions(si_fixture_lacks_business_handle PRIVATE GATEWAY_FIXTURE_INIT)
target_compile_definitions(si_fixture_echo PRIVATE GATEWAY_FIXTURE_INIT GATEWAY_FIXTURE_BUSINESS_HANDLE)

add_dependencies(test_${area} SiInterface bureauctl)
target_compile_definitions(test_${area} PRIVATE
  SI_FIXTURES_DIR="${CMAKE_CURRENT_BINARY_DIR}/insurance"
  BUREAU_LIBRARY_DIR="$<TARGET_FILE_DIR:SiInterface>"
  BUREAUCTL_PATH="$<TARGET_FILE:bureauctl>")
# The log writer and the server's own caller of NhSiBsn, tested directly.
target_sources(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/insurance/si_log.cpp
                                    ${PROJECT_SOURCE_DIR}/insurance/si_gateway.cpp)
