# orielctl is run as a program, the way an administrator runs it.
add_dependencies(test_${area} orielctl)
target_compile_definitions(test_${area} PRIVATE ORIELCTL_PATH="$<TARGET_FILE:orielctl>")
