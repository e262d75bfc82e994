#include "services/delta_statement.h"

#include "platform/automation/oledate.h"
#include "server/module/statement_steps.h"
#include "services/ascii_text.h"

namespace oriel {
namespace {

using packet::FieldType;

std::string trimmed(std::string_view s) { return std::string(TrimBlanksAndControls(s)); }

// What a null field binds, by its type.
Value defaultFor(FieldType type) {
    switch (type) {
        case FieldType::String:
        case FieldType::WideString: return Value(std::string());
        case FieldType::Int16:
        case FieldType::Int32: return Value(0);
        case FieldType::Double: return Value(0.0);
        case FieldType::Date:
        case FieldType::DateTime: return Value(OleDateNow());
        default: return Value();
    }
}

Value valueOrDefault(const packet::DataField& field) {
    return field.isNull() ? defaultFor(field.dataType()) : field.value();
}

// Walks the parameters of one statement in Changed mode. `moved` is true
// while the cursor stands on the new values of the pair.
class PairBinder {
public:
    explicit PairBinder(packet::ClientDataSet& delta) : delta_(delta) {}

    // False when a name leads to no field of the packet.
    bool bind(db::Parameter& param) {
        const std::string name = trimmed(param.name());
        if (name.find('_') == std::string::npos) {
            packet::DataField* field = delta_.findField(name);
            if (!field) return false;
            if (!moved_) {
                delta_.next();
                moved_ = true;
            }
            if (field->isChanged()) {
                param.setValue(field->value());
                return true;
            }
            delta_.prior();
            moved_ = false;
            param.setValue(valueOrDefault(*field));
            return true;
        }
        const std::string prefix = AsciiUpper(std::string_view(name).substr(0, 4));
        const std::string fieldName = name.size() > 4 ? name.substr(4) : std::string();
        packet::DataField* field = delta_.findField(fieldName);
        if (!field) return false;
        if (prefix != "OLD_") return true;  // bound to nothing
        if (moved_) {
            delta_.prior();
            moved_ = false;
        }
        param.setValue(valueOrDefault(*field));
        return true;
    }

    // Leaves the cursor on the new values of the pair.
    void finish() {
        if (!moved_) {
            delta_.next();
            moved_ = true;
        }
    }

private:
    packet::ClientDataSet& delta_;
    bool moved_ = false;
};

}  // namespace

std::string ExecDeltaStatement(packet::ClientDataSet& delta, std::string_view statements, db::Query& query,
                               DeltaMode mode) {
    db::Connection& connection = query.connection();
    if (!connection.connected()) connection.open();
    std::string rest = std::string(statements) + ";";
    PairBinder pair(delta);
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string statement = trimmed(std::string_view(rest).substr(0, end));
        if (statement.empty()) break;
        rest.erase(0, end + 1);

        // Cleared before set: every parameter of the new text starts null.
        SetStatement(query, statement);
        db::Parameters& params = query.params();
        for (std::size_t i = 0; i < params.size(); ++i) {
            db::Parameter& param = params[i];
            if (!param.isNull()) continue;
            switch (mode) {
                case DeltaMode::Changed:
                    if (!pair.bind(param)) return kDeltaParamNotFound;
                    break;
                case DeltaMode::Inserted:
                case DeltaMode::Deleted:
                    param.setValue(valueOrDefault(delta.fieldByName(trimmed(param.name()))));
                    break;
                default: break;
            }
        }
        try {
            query.execSql();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    if (mode == DeltaMode::Changed) pair.finish();
    return {};
}

}  // namespace oriel
