# The server's statements run through the real session (oriel_db); the
# published field lists are the server's own (server/module/persistent_fields).
target_sources(test_${area} PRIVATE ${PROJECT_SOURCE_DIR}/server/module/persistent_fields.cpp)
list(APPEND libs oriel_db oriel_packet)
