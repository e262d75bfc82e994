list(APPEND libs oriel_db)
