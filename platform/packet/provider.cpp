#include "platform/packet/provider.h"

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/query.h"
#include "platform/db/stored_proc.h"
#include "platform/packet/codec.h"
#include "platform/packet/sql_names.h"
#include "platform/packet/value_coerce.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace oriel::packet {

struct Provider::Detail {
    db::Query* query = nullptr;
    std::unique_ptr<Provider> settings;
};

namespace {

void ensureOpen(db::Dataset& ds) {
    if (ds.active()) return;
    if (auto* q = dynamic_cast<db::Query*>(&ds)) q->open();
    else if (auto* sp = dynamic_cast<db::StoredProc*>(&ds)) sp->open();
    else throw DataSetError(ds.name() + ": Cannot open this dataset");
}

bool naturalKind(FieldType type, Value::Kind kind) {
    switch (type) {
        case FieldType::Int64: return kind == Value::Kind::Integer;
        case FieldType::Double:
        case FieldType::Money: return kind == Value::Kind::Double;
        case FieldType::Fixed: return kind == Value::Kind::Decimal;
        case FieldType::String:
        case FieldType::WideString:
        case FieldType::Memo: return kind == Value::Kind::Text;
        case FieldType::Boolean: return kind == Value::Kind::Boolean;
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime: return kind == Value::Kind::Date;
        case FieldType::Binary:
        case FieldType::Graphic: return kind == Value::Kind::Binary;
        default: return false;  // 16 and 32-bit integers are range-checked by coerceToField
    }
}

// Parameters of a detail query take the values of the master's fields of the
// same name, at the master's current row (null on an empty master).
void bindDetailParams(db::Query& detail, db::Dataset& master) {
    auto& params = detail.params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        db::Field* f = master.active() ? master.findField(params[i].name()) : nullptr;
        if (f) params[i].setValue(master.eof() && master.bof() ? Value() : f->asValue());
    }
}

}  // namespace

int stringWidthFor(int characters) {
    constexpr int kBytesPerCharacter = 3;  // UTF-8 of any character of the Basic Multilingual Plane
    return characters > (1 << 30) / kBytesPerCharacter ? 1 << 30 : characters * kBytesPerCharacter;
}

Field packetFieldFor(const db::Field& column) {
    Field f;
    f.name = column.name();
    switch (column.dataType()) {
        case db::ftSmallint: f.type = FieldType::Int16; break;
        case db::ftInteger:
        case db::ftWord:
        case db::ftAutoInc: f.type = FieldType::Int32; break;
        case db::ftLargeint: f.type = FieldType::Int64; break;
        case db::ftFloat: f.type = FieldType::Double; break;
        case db::ftCurrency: f.type = FieldType::Money; break;
        case db::ftBCD:
        case db::ftFMTBcd:
            f.type = FieldType::Fixed;
            f.width = column.precision() > 0 ? column.precision() : 38;
            f.decimals = column.scale() > 0 ? std::min(column.scale(), f.width) : 0;
            break;
        case db::ftBoolean: f.type = FieldType::Boolean; break;
        case db::ftDate: f.type = FieldType::Date; break;
        case db::ftTime: f.type = FieldType::Time; break;
        case db::ftDateTime:
        case db::ftTimeStamp: f.type = FieldType::DateTime; break;
        case db::ftMemo:
        case db::ftFmtMemo:
        case db::ftOraClob: f.type = FieldType::Memo; break;
        case db::ftGraphic: f.type = FieldType::Graphic; break;
        case db::ftBlob:
        case db::ftBytes:
        case db::ftVarBytes:
        case db::ftTypedBinary:
        case db::ftOraBlob: f.type = FieldType::Binary; break;
        case db::ftWideString:
            f.type = FieldType::WideString;
            f.width = column.size();
            break;
        default:  // strings, and whatever else the database layer reads as text
            f.type = FieldType::String;
            f.width = column.sizeDeclared() ? stringWidthFor(column.size()) : column.size();
            break;
    }
    return f;
}

db::FieldType dbFieldTypeOf(FieldType type) {
    switch (type) {
        case FieldType::Int16: return db::ftSmallint;
        case FieldType::Int32: return db::ftInteger;
        case FieldType::Int64: return db::ftLargeint;
        case FieldType::Double: return db::ftFloat;
        case FieldType::Money: return db::ftCurrency;
        case FieldType::Fixed: return db::ftFMTBcd;
        case FieldType::String: return db::ftString;
        case FieldType::WideString: return db::ftWideString;
        case FieldType::Boolean: return db::ftBoolean;
        case FieldType::Date: return db::ftDate;
        case FieldType::Time: return db::ftTime;
        case FieldType::DateTime: return db::ftDateTime;
        case FieldType::Binary: return db::ftBlob;
        case FieldType::Memo: return db::ftMemo;
        case FieldType::Graphic: return db::ftGraphic;
        case FieldType::Nested: return db::ftDataSet;
    }
    return db::ftUnknown;
}

Provider::Provider(std::string name) : name_(std::move(name)) {}
Provider::~Provider() = default;

void Provider::setDataSet(db::Dataset* dataset) {
    if (dataset != dataset_) flagOverrides_.clear();
    dataset_ = dataset;
}

db::Dataset* Provider::dataSet() const { return dataset_; }

void Provider::setPersistentFields(std::vector<Field> fields) { persistent_ = std::move(fields); }
void Provider::setTableName(std::string table) { table_ = std::move(table); }

void Provider::setFieldFlags(std::string_view field, int flags) {
    if (flags < 0 || flags > 15) throw DataSetError(name_ + ": invalid provider flags " + std::to_string(flags));
    flagOverrides_[text::AsciiUpper(field)] = flags;
}

void Provider::clearFieldFlags() { flagOverrides_.clear(); }

int Provider::fieldFlags(std::string_view field) const {
    if (auto it = flagOverrides_.find(text::AsciiUpper(field)); it != flagOverrides_.end()) return it->second;
    if (!persistent_.empty()) {
        const auto i = findField(persistent_, field);
        return i ? persistent_[*i].providerFlags : 0;
    }
    return kDefaultProviderFlags;
}

int Provider::limitFlags(std::string_view field, int packetFlags) const {
    return packetFlags & fieldFlags(field);
}

Provider& Provider::addDetail(db::Query& detail) {
    auto d = std::make_unique<Detail>();
    d->query = &detail;
    d->settings = std::make_unique<Provider>(detail.name());
    d->settings->setDataSet(&detail);
    Provider& out = *d->settings;
    details_.push_back(std::move(d));
    return out;
}

Provider* Provider::detailFor(std::string_view nestedField) const {
    for (const auto& d : details_)
        if (equalsIgnoreCase(d->query->name(), nestedField)) return d->settings.get();
    return nullptr;
}

void Provider::missingDataSet() const { throw DataSetError(name_ + ": Missing DataSet property"); }

std::string Provider::tableName() const {
    if (!table_.empty()) return tableIdentifier(table_);
    const auto* q = dynamic_cast<const db::Query*>(dataset_);
    if (!q) throw DataSetError(name_ + ": Unable to resolve records. Table name not found");
    const auto table = firstTableAfterFrom(q->sql().text());
    if (!table) throw DataSetError(name_ + ": Unable to resolve records. Table name not found");
    return tableIdentifier(*table);
}

Provider::Plan Provider::plan(db::Dataset& ds) {
    Plan plan;
    if (!persistent_.empty()) {
        for (const Field& p : persistent_) {
            db::Field* col = ds.findField(p.name);
            if (!col) throw DataSetError(ds.name() + ": Field '" + p.name + "' not found");
            Field f = p;
            if (f.type == FieldType::String) f.width = stringWidthFor(f.width);
            f.providerFlags = fieldFlags(p.name);
            plan.fields.push_back(std::move(f));
            plan.columns.push_back(col->index());
        }
    } else {
        for (int i = 0; i < ds.fieldCount(); ++i) {
            Field f = packetFieldFor(ds.field(i));
            // Two columns of one name (a join): the second becomes NAME_1, ...
            if (findField(plan.fields, f.name)) {
                int n = 1;
                while (findField(plan.fields, f.name + "_" + std::to_string(n))) ++n;
                f.name += "_" + std::to_string(n);
            }
            f.providerFlags = fieldFlags(f.name);
            plan.fields.push_back(std::move(f));
            plan.columns.push_back(i);
        }
    }
    // A detail is opened once for its columns, on the first master row (or
    // with null parameters when there is none).
    ds.first();
    for (auto& d : details_) {
        bindDetailParams(*d->query, ds);
        d->query->close();
        d->query->open();
        Plan sub = d->settings->plan(*d->query);
        Field nested;
        nested.name = d->query->name();
        nested.type = FieldType::Nested;
        nested.providerFlags = 0;
        nested.fields = sub.fields;
        plan.fields.push_back(std::move(nested));
        plan.details.push_back(std::move(sub));
    }
    return plan;
}

void Provider::readRows(db::Dataset& ds, const Plan& plan, int maxRows, std::vector<Row>& out, int start) {
    const std::size_t own = plan.columns.size();
    const int left = std::max(0, ds.recordCount() - start);
    out.reserve(out.size() + static_cast<std::size_t>(maxRows < 0 ? left : std::min(left, maxRows)));
    int count = 0;
    ds.first();
    for (int skipped = 0; skipped < start && !ds.eof(); ++skipped) ds.next();
    if (start > 0 && start >= ds.recordCount()) return;
    for (; !ds.eof() && (maxRows < 0 || count < maxRows); ds.next(), ++count) {
        Row row;
        row.values.reserve(plan.fields.size());
        for (std::size_t i = 0; i < own; ++i) {
            Value v = ds.field(plan.columns[i]).asValue();
            const Field& f = plan.fields[i];
            if (!v.isNull() && !naturalKind(f.type, v.kind())) v = coerceToField(f, v);
            row.values.push_back(std::move(v));
        }
        row.values.resize(plan.fields.size());
        if (!details_.empty()) {
            row.details.resize(details_.size());
            for (std::size_t k = 0; k < details_.size(); ++k) {
                Detail& d = *details_[k];
                bindDetailParams(*d.query, ds);
                d.query->close();
                d.query->open();
                d.settings->readRows(*d.query, plan.details[k], -1, row.details[k]);
            }
        }
        out.push_back(std::move(row));
    }
}

Packet Provider::getRecords(int maxRows) { return readPacket(nullptr, maxRows); }

Packet Provider::getNextRecords(int count) {
    Packet packet = readPacket(&pagePosition_, count);
    const int rows = static_cast<int>(packet.rows.size());
    pagePosition_ = count >= 0 && rows >= count ? pagePosition_ + rows : 0;
    return packet;
}

Packet Provider::readPacket(const int* position, int maxRows) {
    if (!dataset_) missingDataSet();
    if (events.beforeGetRecords) events.beforeGetRecords(*this);
    ensureOpen(*dataset_);
    int start = 0;
    if (position) {
        // A position belongs to the open it was counted on.
        if (dataset_->openSerial() != pageSerial_) pagePosition_ = 0;
        pageSerial_ = dataset_->openSerial();
        start = *position;
    }
    Packet packet;
    Plan p = plan(*dataset_);
    readRows(*dataset_, p, maxRows, packet.rows, start);
    packet.fields = std::move(p.fields);
    dataset_->first();
    return packet;
}

namespace {

// How a column's text reaches the XML.
enum class CellPath { Value, Text, Decimal, Integer };

CellPath cellPath(const Field& f, const db::Field& column) {
    const db::FieldType t = column.dataType();
    switch (f.type) {
        case FieldType::String:
        case FieldType::WideString:
            // What the column reads as text (see db::Field::asValue).
            if (t != db::ftSmallint && t != db::ftInteger && t != db::ftLargeint && t != db::ftFloat &&
                t != db::ftFMTBcd && t != db::ftDateTime && t != db::ftTime && t != db::ftBoolean && t != db::ftBlob)
                return CellPath::Text;
            return CellPath::Value;
        case FieldType::Fixed: return t == db::ftFMTBcd ? CellPath::Decimal : CellPath::Value;
        case FieldType::Int16:
        case FieldType::Int32:
        case FieldType::Int64:
            return t == db::ftSmallint || t == db::ftInteger || t == db::ftLargeint ? CellPath::Integer
                                                                                   : CellPath::Value;
        default: return CellPath::Value;
    }
}

bool fitsField(FieldType type, std::int64_t n) {
    if (type == FieldType::Int16) return n >= -32768 && n <= 32767;
    if (type == FieldType::Int32)
        return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max();
    return true;
}

}  // namespace

std::string Provider::getRecordsXml(int maxRows) {
    // Nested rows go the long way.
    if (!details_.empty() ||
        std::any_of(persistent_.begin(), persistent_.end(), [](const Field& f) { return f.isNested(); }))
        return encodeXml(getRecords(maxRows));
    if (!dataset_) missingDataSet();
    if (events.beforeGetRecords) events.beforeGetRecords(*this);
    ensureOpen(*dataset_);
    db::Dataset& ds = *dataset_;
    Plan p = plan(ds);
    const std::size_t count = p.columns.size();
    std::vector<const db::Field*> columns(count);
    std::vector<CellPath> paths(count);
    for (std::size_t i = 0; i < count; ++i) {
        columns[i] = &ds.field(p.columns[i]);
        paths[i] = cellPath(p.fields[i], *columns[i]);
    }
    const auto valueOf = [&](std::size_t i) {
        Value v = columns[i]->asValue();
        const Field& f = p.fields[i];
        if (!v.isNull() && !naturalKind(f.type, v.kind())) v = coerceToField(f, v);
        return v;
    };
    // The metadata goes first: each string field's width is raised to its
    // longest value before any row is written, as encodeXml does. A value
    // that cannot be read is left to the pass below, which reports it in
    // row order.
    std::vector<std::size_t> strings;
    std::vector<std::size_t> longest(count, 0);
    for (std::size_t i = 0; i < count; ++i)
        if (p.fields[i].type == FieldType::String) {
            strings.push_back(i);
            longest[i] = static_cast<std::size_t>(p.fields[i].width);
        }
    if (!strings.empty()) {
        int rows = 0;
        for (ds.first(); !ds.eof() && (maxRows < 0 || rows < maxRows); ds.next(), ++rows)
            for (const std::size_t i : strings) {
                if (paths[i] == CellPath::Text) {
                    longest[i] = std::max(longest[i], columns[i]->text().size());  // a null's is empty
                    continue;
                }
                if (columns[i]->isNull()) continue;
                try {
                    const Value v = valueOf(i);
                    if (v.kind() == Value::Kind::Text) longest[i] = std::max(longest[i], v.text().size());
                } catch (const std::exception&) {
                }
            }
        for (const std::size_t i : strings)
            p.fields[i].width = static_cast<int>(std::min<std::size_t>(longest[i], 1u << 30));
    }
    // A packet is made whole before it is written: an error reading a value
    // (a conversion) wins over one writing a value, wherever each occurs.
    // The first writing error is kept until every value has been read.
    std::string xml;
    std::optional<PacketError> writeError;
    std::unique_ptr<XmlRowWriter> w;
    try {
        w = std::make_unique<XmlRowWriter>(p.fields, xml, ds.recordCount() > 0 ? ds.recordCount() : 0);
    } catch (const PacketError& e) {
        writeError = e;
    }
    int rows = 0;
    for (ds.first(); !ds.eof() && (maxRows < 0 || rows < maxRows); ds.next(), ++rows) {
        if (writeError) {
            for (std::size_t i = 0; i < count; ++i) valueOf(i);
            continue;
        }
        w->beginRow();
        for (std::size_t i = 0; i < count; ++i) {
            const db::Field& column = *columns[i];
            if (column.isNull()) continue;
            try {
                switch (paths[i]) {
                    case CellPath::Text: w->textCell(i, column.text()); break;
                    case CellPath::Decimal: w->decimalCell(i, column.text()); break;
                    case CellPath::Integer: {
                        const std::string_view t = column.text();
                        std::int64_t n = 0;
                        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
                        if (ec == std::errc() && end == t.data() + t.size() && fitsField(p.fields[i].type, n))
                            w->cell(i, Value(n));
                        else
                            w->cell(i, valueOf(i));
                        break;
                    }
                    case CellPath::Value: w->cell(i, valueOf(i)); break;
                }
            } catch (const PacketError& e) {
                writeError = e;
                for (std::size_t k = i; k < count; ++k) valueOf(k);
                break;
            }
        }
        if (!writeError) w->endRow();
    }
    ds.first();
    if (writeError) throw *writeError;
    w->finish();
    return xml;
}

}  // namespace oriel::packet
