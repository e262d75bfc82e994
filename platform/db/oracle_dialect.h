// Oracle SQL rewritten for PostgreSQL with orafce, before a statement is sent.
// A pure text transformation on tokens: nothing inside quotes or comments is
// touched, and a construct that cannot be rewritten safely is left as written
// so that the server reports it.
//   SYSDATE            -> the statement's clock in local time, whole seconds,
//                         as orafce's oracle.date (so date - date gives days,
//                         date - 1 is yesterday, TO_CHAR and EXTRACT work)
//   SEQ.NEXTVAL        -> nextval('SEQ')   (also SCHEMA.SEQ.NEXTVAL, CURRVAL)
//   ''                 -> NULL             (Oracle's empty string is null),
//                         except beside || and inside REPLACE(...), where
//                         Oracle's null acts as the empty string
//   NLS_UPPER(x)       -> upper(x), NLS_LOWER(x) -> lower(x)
//   MINUS              -> EXCEPT
//   a.x = b.y(+)       -> ANSI LEFT JOIN: in one SELECT whose FROM is a list
//                         of comma-separated tables (with or without aliases)
//                         and whose WHERE is an AND of conditions, every
//                         condition with (+) moves into the ON of the table
//                         carrying the (+); the other conditions stay.
// FROM DUAL, NVL, DECODE, TO_DATE, TO_CHAR, TRUNC work through orafce as written.
#pragma once

#include <string>
#include <string_view>

namespace oriel::db {

std::string translateOracleSql(std::string_view sql);

}  // namespace oriel::db
