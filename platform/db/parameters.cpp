#include "platform/db/parameters.h"

#include <cmath>

#include "platform/automation/convert.h"
#include "platform/automation/oledate.h"
#include "platform/automation/variant.h"
#include "platform/db/errors.h"
#include "platform/db/names.h"

namespace oriel::db {

Parameter::Parameter(std::string name, FieldType type, ParamDirection direction, int size, Value value)
    : name_(std::move(name)), type_(type), direction_(direction), size_(size), value_(std::move(value)) {}

void Parameter::setValue(Value value) {
    value_ = std::move(value);
    assigned_ = true;
}

void Parameter::setVariant(const Variant& value) { setValue(value.toValue()); }

std::int32_t Parameter::asInteger() const {
    if (value_.isNull()) return 0;
    return Variant(value_).toInt32();
}

double Parameter::asFloat() const {
    if (value_.isNull()) return 0;
    return Variant(value_).toDouble();
}

std::string Parameter::asString() const {
    if (value_.isNull()) return {};
    if (value_.kind() == Value::Kind::Text) return value_.text();
    return Variant(value_).toText();
}

OleDate Parameter::asDateTime() const {
    if (value_.isNull()) return {};
    return Variant(value_).toDate();
}

Variant Parameter::asVariant() const { return Variant(value_); }

Parameter& Parameters::create(std::string name, FieldType type, ParamDirection direction, int size, Value value) {
    bool hasValue = !value.isNull();
    items_.push_back(std::make_unique<Parameter>(std::move(name), type, direction, size, std::move(value)));
    items_.back()->assigned_ = hasValue;
    return *items_.back();
}

Parameter* Parameters::find(std::string_view name) {
    for (auto& p : items_)
        if (sameName(p->name(), name)) return p.get();
    return nullptr;
}

Parameter& Parameters::byName(std::string_view name) {
    if (auto* p = find(name)) return *p;
    throw DatabaseError("Parameter '" + std::string(name) + "' not found");
}

void Parameters::rebuild(const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<Parameter>> old;
    old.swap(items_);
    items_.reserve(names.size());
    for (const auto& name : names) {
        const Parameter* before = nullptr;
        for (const auto& p : old)
            if (sameName(p->name(), name)) { before = p.get(); break; }
        // Everything carries over but the name, spelt as the new text has it.
        auto p = before ? std::make_unique<Parameter>(*before) : std::make_unique<Parameter>(name);
        p->name_ = name;
        items_.push_back(std::move(p));
    }
}

}  // namespace oriel::db
