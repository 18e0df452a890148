// CSV reading: `Csv parse:` / `parse:options:` (every good record at once,
// bad records skipped) and `Csv reader:` with CsvReader `next` / `atEnd`
// (row by row, ending at the first bad record).
//
// Dialect: fields split at the delimiter byte; a record ends at LF, CR or
// CRLF and empty lines are skipped; a field may be quoted with '"', inside
// which delimiters, line breaks and doubled quotes (one quote) belong to the
// field; every record must have as many fields as the first one.
#include <memory>
#include <string>
#include <vector>

#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix {

// A CSV reader over its own copy of the text.
struct CsvReaderState {
    enum class Read : uint8_t { End, Row, Bad };
    // One field: a window of the text, or its own text when quotes were undone.
    struct Field {
        std::size_t start = 0;
        std::size_t length = 0;
        bool owned = false;
        std::string text;
    };

    CsvReaderState(StrBuffer t, char d) : text(std::move(t)), delimiter(d) {}

    // Reads the next record into `fields`.
    Read next(std::vector<Field>& fields) {
        const std::string& t = *text;
        const std::size_t n = t.size();
        while (pos < n && (t[pos] == '\n' || t[pos] == '\r')) ++pos;
        if (pos >= n) return Read::End;
        std::size_t count = 0;
        for (;;) {
            if (count == fields.size()) fields.emplace_back();
            Field& f = fields[count++];
            read_field(f);
            if (pos >= n) break;
            const char c = t[pos++];
            if (c == delimiter) continue;
            if (c == '\r' && pos < n && t[pos] == '\n') ++pos;
            break;
        }
        fields.resize(count);
        if (!counted) {
            counted = true;
            expected = count;
        }
        if (count != expected) return Read::Bad;
        // Text is valid UTF-8 and the other special bytes are ASCII, so only
        // a non-ASCII delimiter can cut a character in two.
        if (static_cast<unsigned char>(delimiter) >= 0x80) {
            for (const Field& f : fields) {
                if (!utf8::is_valid(view(f))) return Read::Bad;
            }
        }
        return Read::Row;
    }

    std::string_view view(const Field& f) const {
        return f.owned ? std::string_view(f.text) : std::string_view(*text).substr(f.start, f.length);
    }

    // A new string for the field: a window of the text when it can be.
    NanValue make_string(RegVM& vm, const Field& f) const {
        if (!f.owned && text->size() <= UINT32_MAX) {
            return vm.alloc_string_view(text, uint32_t(f.start), uint32_t(f.length));
        }
        return vm.alloc_string(std::string(view(f)));
    }

    StrBuffer text;
    std::vector<std::string> headers;  // a reader's header names
    // The Dictionary every row copies: one entry per distinct header name,
    // in column order, and the column whose field each entry takes (the
    // last column of that name).  Copying it spares each row the hashing
    // of every name and the growth of the table.
    DictMap row_shape;
    std::vector<std::size_t> shape_columns;
    std::size_t pos = 0;
    char delimiter;
    bool counted = false;
    std::size_t expected = 0;

private:
    bool ends_field(char c) const { return c == delimiter || c == '\n' || c == '\r'; }

    void read_field(Field& f) {
        const std::string& t = *text;
        const std::size_t n = t.size();
        f.owned = false;
        f.text.clear();
        if (pos < n && t[pos] == '"') {
            ++pos;
            f.start = pos;
            for (;;) {
                const std::size_t q = t.find('"', pos);
                if (q == std::string::npos) {  // unterminated: the rest of the text
                    append(f, pos, n);
                    pos = n;
                    return;
                }
                append(f, pos, q);
                pos = q + 1;
                if (pos < n && t[pos] == '"') {  // a doubled quote stands for one
                    own(f);
                    f.text.push_back('"');
                    ++pos;
                    continue;
                }
                break;
            }
            // Text after the closing quote belongs to the field as it is.
            const std::size_t from = pos;
            while (pos < n && !ends_field(t[pos])) ++pos;
            if (pos > from) {
                own(f);
                f.text.append(t, from, pos - from);
            }
            return;
        }
        f.start = pos;
        while (pos < n && !ends_field(t[pos])) ++pos;
        f.length = pos - f.start;
    }

    // Adds bytes [from, to) to the field (the field is a window until a
    // doubled quote makes it own its text).
    void append(Field& f, std::size_t from, std::size_t to) {
        if (f.owned) {
            f.text.append(*text, from, to - from);
        } else {
            f.length = to - f.start;
        }
    }
    void own(Field& f) {
        if (f.owned) return;
        f.owned = true;
        f.text.assign(*text, f.start, f.length);
    }
};

namespace prim {

namespace {

using Read = CsvReaderState::Read;
using Field = CsvReaderState::Field;

// Makes the state's row shape for its header names.
void shape_rows(CsvReaderState& state) {
    state.row_shape.clear();
    state.shape_columns.clear();
    std::vector<std::size_t> column_of;  // by entry, the last column of its name
    for (std::size_t i = 0; i < state.headers.size(); ++i) {
        state.row_shape.insert_or_assign(DictKey::str(state.headers[i]), NanValue::small_int(int32_t(i)));
    }
    state.row_shape.for_each_entry_mut([&](const DictKey&, NanValue& v) {
        state.shape_columns.push_back(std::size_t(v.as_int()));
        v = NanValue::nil();
    });
}

// A row: an Array of the fields, or (`headers`) a Dictionary pairing each
// header name with its field.  `scratch` is rooted by the caller.
NanValue make_row(RegVM& vm, const CsvReaderState& state, const std::vector<Field>& fields, bool headers,
                  GcRootedValues& scratch) {
    scratch.values().clear();
    for (const Field& f : fields) scratch.push_back(state.make_string(vm, f));
    if (!headers) return vm.alloc_object(RegHeapObject::Array{scratch.values()});
    DictMap map = state.row_shape;
    std::size_t entry = 0;
    map.for_each_entry_mut([&](const DictKey&, NanValue& v) {
        const std::size_t column = state.shape_columns[entry++];
        v = column < scratch.size() ? scratch[column] : NanValue::nil();
    });
    return vm.alloc_object(RegHeapObject::Dictionary{std::move(map)});
}

std::vector<std::string> header_names(const CsvReaderState& state, const std::vector<Field>& fields) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const Field& f : fields) names.emplace_back(state.view(f));
    return names;
}

struct CsvOptions {
    bool headers = true;
    char delimiter = ',';
};

CsvOptions read_options(const RegVM& vm, NanValue options) {
    CsvOptions o;
    const auto* dict = vm.object_as<RegHeapObject::Dictionary>(options);
    if (!dict) return o;
    if (const NanValue* h = dict->map.find(DictKeyRef{DictKey::Kind::Str, 0, "hasHeaders"})) o.headers = !h->is_falsy();
    if (const NanValue* d = dict->map.find(DictKeyRef{DictKey::Kind::Str, 0, "delimiter"})) {
        if (auto s = vm.get_str(*d); s && !s->empty()) o.delimiter = s->front();
    }
    return o;
}

StrBuffer copy_text(std::string_view text) { return std::make_shared<const std::string>(text); }

PrimitiveResult prim_csv_parse(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_str(args[0]);
    if (!text) return PrimitiveResult::Fail();
    const CsvOptions options = argc >= 2 ? read_options(vm, args[1]) : CsvOptions{};
    CsvReaderState state(copy_text(*text), options.delimiter);
    std::vector<Field> fields;
    if (options.headers) {
        const Read r = state.next(fields);
        if (r == Read::Bad) return PrimitiveResult::Fail();
        if (r == Read::Row) state.headers = header_names(state, fields);
        shape_rows(state);
    }
    GcRootedValues rows(vm);
    GcRootedValues scratch(vm);
    for (;;) {
        const Read r = state.next(fields);
        if (r == Read::End) break;
        if (r == Read::Bad) continue;
        NanValue row = make_row(vm, state, fields, options.headers, scratch);
        rows.push_back(row);
    }
    return PrimitiveResult::Success(array_from_rooted(vm, rows));
}

PrimitiveResult prim_csv_reader(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_str(args[0]);
    if (!text) return PrimitiveResult::Fail();
    auto data = std::make_unique<CsvReaderData>();
    data->reader = std::make_shared<CsvReaderState>(copy_text(*text), ',');
    std::vector<Field> fields;
    const Read r = data->reader->next(fields);
    if (r == Read::Bad) return PrimitiveResult::Fail();
    if (r == Read::Row) {
        data->headers = header_names(*data->reader, fields);
        data->reader->headers = data->headers;
    }
    shape_rows(*data->reader);
    return PrimitiveResult::Success(vm.alloc_object(RegHeapObject::CsvReader{std::move(data)}));
}

CsvReaderData* reader_data(RegVM& vm, NanValue receiver) {
    auto* r = vm.object_as<RegHeapObject::CsvReader>(receiver);
    return r && r->data && r->data->reader ? r->data.get() : nullptr;
}

PrimitiveResult prim_csvreader_next(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    CsvReaderData* data = reader_data(vm, receiver);
    if (!data) return PrimitiveResult::Fail();
    if (data->at_end) return PrimitiveResult::Success(NanValue::nil());
    // Held across the allocations below, which may move the heap object.
    std::shared_ptr<CsvReaderState> state = data->reader;
    std::vector<Field> fields;
    if (state->next(fields) != Read::Row) {
        data->at_end = true;
        return PrimitiveResult::Success(NanValue::nil());
    }
    GcRootedValues scratch(vm);
    return PrimitiveResult::Success(make_row(vm, *state, fields, true, scratch));
}

PrimitiveResult prim_csvreader_at_end(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    CsvReaderData* data = reader_data(vm, receiver);
    if (!data) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(NanValue::boolean(data->at_end));
}

constexpr PrimEntry kEntries[] = {
    {PRIM(csv_parse), prim_csv_parse},
    {PRIM(csv_reader), prim_csv_reader},
    {PRIM(csvreader_next), prim_csvreader_next},
    {PRIM(csvreader_at_end), prim_csvreader_at_end},
};

}  // namespace

std::span<const PrimEntry> csv_primitives() { return kEntries; }

}  // namespace prim

}  // namespace morlix
