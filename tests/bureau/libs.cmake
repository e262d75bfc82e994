# The bureau tests drive the real SiInterface.so in separate processes
# (si_caller, which loads it by name as the server's runner does) and look at
# the bureau's state through the real bureauctl.
add_executable(oriel_si_caller ${CMAKE_CURRENT_LIST_DIR}/caller/si_caller.cpp)
target_link_libraries(oriel_si_caller PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(test_${area} SiInterface bureauctl oriel_si_caller)
target_compile_definitions(test_${area} PRIVATE
  SI_INTERFACE_SO="$<TARGET_FILE:SiInterface>"
  BUREAUCTL_PATH="$<TARGET_FILE:bureauctl>"
  SI_CALLER_PATH="$<TARGET_FILE:oriel_si_caller>")
list(APPEND libs oriel_text)
