# The server library itself is what these tests load; it is copied beside a
# test's own ini file so each test chooses its database.
list(APPEND libs oriel_automation oriel_profile oriel_config oriel_packet oriel_db)
add_dependencies(test_${area} OrielPublic)
target_compile_definitions(test_${area} PRIVATE ORIEL_PUBLIC_SO="$<TARGET_FILE:OrielPublic>")
