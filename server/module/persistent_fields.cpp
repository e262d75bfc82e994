#include "server/module/persistent_fields.h"

namespace oriel::persistent {
namespace {

using packet::Field;
using packet::FieldType;

Field integer(const char* name) { return Field{name, FieldType::Int32}; }
Field dateTime(const char* name) { return Field{name, FieldType::DateTime}; }
Field real(const char* name) { return Field{name, FieldType::Double}; }
Field text(const char* name, int size = 20) { return Field{name, FieldType::String, size}; }
Field notSaved(Field field) {
    field.providerFlags = 0;
    return field;
}

// Header of a bill: transfer (MATTRANP) and application (MATAPLP) share it.
std::vector<Field> billHeader() {
    return {integer("BILLID"),  dateTime("BILLDATE"), integer("DEPFROM"), integer("DEPTO"),
            integer("MATKDID"), integer("BILLKD"),   integer("BILLSTF"), integer("HDLSTF"),
            integer("STATE"),   notSaved(text("DEPFROMNAME")), notSaved(text("MATKDNAME")),
            notSaved(text("DEPTONAME")), notSaved(text("HDLSTFNAME", 10)), notSaved(text("BILLSTFNAME", 10))};
}

}  // namespace

std::vector<Field> qryStaff() {
    return {integer("ID"),    text("NAME", 10),   text("NUMCODE", 10),     text("PYCODE", 10),
            text("CUSCODE", 10), integer("DEPID"), integer("STFKD"),        text("PSW", 10),
            integer("SEXID"), dateTime("BIRDATE"), integer("BALKDID"),      dateTime("INDATE"),
            dateTime("OUTDATE"), notSaved(text("DEPNO", 10)), notSaved(text("DEPNM", 20))};
}

std::vector<Field> qryActStaff() { return {integer("STFID"), text("ACTCODE", 20), notSaved(text("NAME", 20))}; }

std::vector<Field> qryMain() {
    auto fields = billHeader();
    fields.push_back(integer("RELABILL"));
    return fields;
}

std::vector<Field> qryMatAplP() { return billHeader(); }

std::vector<Field> qryBody() {
    return {integer("BILLID"), integer("SNO"),     integer("MATID"),      real("QTY"),
            text("UNIT", 4),   real("PACKAGE"),    real("PRICE"),         real("BATCHPRICE"),
            text("BATCHNO", 10), integer("STATE"), integer("RELABILL"),   text("DSPT", 60),
            notSaved(text("NUMCODE", 10)), notSaved(text("NAME", 60)), notSaved(text("SPEC", 60))};
}

std::vector<Field> qryMatAplC() {
    return {integer("BILLID"), integer("SNO"),  integer("MATID"), real("QTY"),
            text("UNIT", 4),   real("PACKAGE"), real("PRICE"),    integer("OUTID"),
            integer("STATE"),  text("DSPT", 60), notSaved(text("NUMCODE", 10)), notSaved(text("NAME", 60)),
            notSaved(text("SPEC", 60))};
}

}  // namespace oriel::persistent
