-- Sequences the server and the procedures draw numbers from. (Sequences that
-- only number a table's own rows are declared with that table.)

-- Message numbers.
CREATE SEQUENCE seq_messages START WITH 1 INCREMENT BY 1 MINVALUE 1;

-- Inpatient numbers of cancelled admissions: negative, so that a cancelled
-- stay can never take the number of a real patient.
CREATE SEQUENCE seq_neginid START WITH -1 INCREMENT BY -1 MAXVALUE -1;

-- Numbers of ward medicine balance bills.
CREATE SEQUENCE seq_medbal START WITH 1 INCREMENT BY 1 MINVALUE 1;
