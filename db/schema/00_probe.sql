CREATE TABLE DEPT(ID integer primary key, NAME varchar(20));
