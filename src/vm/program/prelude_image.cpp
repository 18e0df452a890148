/*
 * Stores the state a compiler and its symbol table reach after the prelude load as one blob, and
 * puts that state into a compiler that has not loaded it yet. PreludeImage::serialize refuses
 * unfit states first, then writes the body through Writer and puts a header with the body's hash
 * before it. restore and inputs both start at checked_body and take the fields with Reader, so
 * each write function and its read function must keep the same field order. restore parses into
 * locals and overwrites the compiler only when nothing can refuse any more.
 */
#include "vm/program/prelude_image.hpp"
#include "vm/program/plain_run.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "vm/compiler/reg_compiler.hpp"
#include "vm/object/symbol.hpp"

namespace morlix {

namespace {

constexpr char kMagic[8] = {'M', 'X', 'P', 'R', 'E', 'L', 'D', 'I'};
// Raised whenever the layout or the meaning of a field changes.
constexpr uint32_t kFormatVersion = 2;
// Written in native order: a blob from a machine of the other byte order
// reads it back swapped and is refused.
constexpr uint32_t kByteOrderMark = 0x01020304u;
// magic, version, byte-order mark, body hash.
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8;

// Each step can be undone (a shift with xor, a product with an odd number modulo 2^64), so two
// different values of h never give the same result. The shifts carry high bits down into the low
// ones.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// --- Writing ------------------------------------------------------------------

class Writer {
public:
    // Copies the bytes as they lie in memory, which is why the header needs kByteOrderMark.
    void u32(uint32_t v) { raw(&v, sizeof v); }
    void u64(uint64_t v) { raw(&v, sizeof v); }
    // The length goes first and no terminator follows, so a string may hold zero bytes: "Core"
    // takes 4 + 4 = 8 bytes.
    void str(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    template <typename T>
    void words(const std::vector<T>& v) {
        // The elements are copied as raw memory, which is defined only for such types. The count
        // before them is in elements, not bytes.
        static_assert(std::is_trivially_copyable_v<T>);
        u32(static_cast<uint32_t>(v.size()));
        raw(v.data(), v.size() * sizeof(T));
    }
    void strs(const std::vector<std::string>& v) {
        u32(static_cast<uint32_t>(v.size()));
        for (const std::string& s : v) str(s);
    }
    void raw(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
    std::string& out() { return out_; }

private:
    std::string out_;
};

// Name -> id pairs sorted by name, so that equal maps give equal bytes.
template <typename Map>
std::vector<std::pair<std::string, uint32_t>> sorted_ids(const Map& map) {
    std::vector<std::pair<std::string, uint32_t>> v(map.begin(), map.end());
    std::sort(v.begin(), v.end());
    return v;
}

void write_ids(Writer& w, const std::vector<std::pair<std::string, uint32_t>>& ids) {
    w.u32(static_cast<uint32_t>(ids.size()));
    for (const auto& [name, id] : ids) {
        w.str(name);
        w.u32(id);
    }
}

void write_method_map(Writer& w, const MethodMap& map) {
    w.u32(static_cast<uint32_t>(map.size()));
    for (const auto& [selector, index] : map) {
        w.u32(selector);
        w.u32(index);
    }
}

// read_method takes these fields in exactly this order. An absent file or class still writes its
// flag and an empty value, so a method never takes fewer than sixteen 32-bit words, the minimum
// read_methods counts with.
void write_method(Writer& w, const RegMethod& m) {
    w.words(m.code);
    w.words(m.constants);
    w.strs(m.strings);
    w.u32(static_cast<uint32_t>(m.local_names.size()));
    for (const auto& [name, reg] : m.local_names) {
        w.str(name);
        w.u32(reg);
    }
    w.strs(m.upvalue_names);
    w.words(m.line_table);
    w.u32(m.source_file ? 1 : 0);
    w.str(m.source_file ? *m.source_file : std::string());
    w.u32(m.class_id ? 1 : 0);
    w.u32(m.class_id.value_or(0));
    w.u32(m.selector_id);
    w.u32(m.is_class_method);
    w.u32(m.has_loop);
    w.u32(m.jit_state);
    w.u32(m.num_regs);
    w.u32(m.num_args);
}

void write_builtin_list(Writer& w, const std::vector<BuiltinMethodEntry>& list) {
    w.u32(static_cast<uint32_t>(list.size()));
    for (const BuiltinMethodEntry& e : list) {
        w.u32(e.class_id);
        w.u32(e.selector_id);
        w.u32(e.method_index);
    }
}

// A constant that names per-run data: a heap object or a string-table entry.
bool is_per_run(NanValue v) {
    // Both kinds mean something only inside the run that made them, so serialize refuses such a
    // constant and read_method fails on one.
    return v.is_object() || v.is_string();
}

// --- Reading ------------------------------------------------------------------

// Bounds-checked reads; the first failure sticks and every later read answers
// zero or empty.
class Reader {
public:
    explicit Reader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}

    bool ok() const { return ok_; }
    bool at_end() const { return p_ == end_; }
    void fail() { ok_ = false; }

    uint32_t u32() {
        // Zero from the start, since raw leaves its target untouched when it fails.
        uint32_t v = 0;
        raw(&v, sizeof v);
        return v;
    }
    uint64_t u64() {
        uint64_t v = 0;
        raw(&v, sizeof v);
        return v;
    }
    bool flag() {
        const uint32_t v = u32();
        // A word other than 0 or 1 shows that the fields are damaged or out of step with the
        // writer.
        if (v > 1) fail();
        return v == 1;
    }
    // A count of records of at least `min_size` bytes each that must fit in
    // what is left.
    uint32_t count(std::size_t min_size) {
        const uint32_t n = u32();
        // Dividing what is left, instead of multiplying n, cannot overflow, and the test comes
        // before callers reserve or resize by n. With 100 bytes left and records of at least 8, a
        // count of 12 passes and 13 fails (100 / 8 = 12).
        if (!ok_ || static_cast<std::size_t>(end_ - p_) / min_size < n) {
            fail();
            return 0;
        }
        return n;
    }
    // The answer points into the blob and is good only as long as those bytes are; str makes a
    // copy. A length of zero gives an empty view without failing.
    std::string_view view() {
        const uint32_t n = count(1);
        if (!ok_) return {};
        std::string_view s(p_, n);
        p_ += n;
        return s;
    }
    std::string str() { return std::string(view()); }
    template <typename T>
    void words(std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const uint32_t n = count(sizeof(T));
        v.resize(n);
        if (n) raw(v.data(), n * sizeof(T));
    }
    void strs(std::vector<std::string>& v) {
        // Four bytes is the least a string takes: its length word alone.
        const uint32_t n = count(4);
        v.reserve(n);
        for (uint32_t i = 0; i < n && ok_; ++i) v.emplace_back(view());
    }

private:
    void raw(void* out, std::size_t n) {
        // A short read takes nothing, not even the bytes that are there, and leaves p_ where it
        // was.
        if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) {
            ok_ = false;
            return;
        }
        std::memcpy(out, p_, n);
        p_ += n;
    }

    const char* p_;
    const char* end_;
    bool ok_ = true;
};

std::vector<std::pair<std::string, uint32_t>> read_ids(Reader& r) {
    std::vector<std::pair<std::string, uint32_t>> ids;
    const uint32_t n = r.count(8);
    ids.reserve(n);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        // Read in a statement of its own: as two arguments of one call, the name and the id could
        // be read in either order.
        std::string name = r.str();
        ids.emplace_back(std::move(name), r.u32());
    }
    return ids;
}

void read_method_map(Reader& r, MethodMap& map) {
    const uint32_t n = r.count(8);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        const uint32_t selector = r.u32();
        // write_method_map sends the pairs in the order of its map, so when that map is sorted
        // each pair belongs at the end and the hint saves a search.
        map.emplace_hint(map.end(), selector, r.u32());
    }
}

// The name last read, kept so that the methods of one text share it without
// looking it up again.
struct NameCache {
    std::string text;
    SourceName name;
    SourceName get(std::string_view t) {
        // The test on name makes the first call build a SourceName even when t is empty and so
        // equals the still empty text.
        if (!name || t != text) {
            text = t;
            name = SourceName(t);
        }
        return name;
    }
};

// Fills m in the order of write_method and answers whether the reader is still sound. A value too
// large for its byte field fails the reader instead of being cut down unnoticed. When the answer
// is false m may be half filled and must be dropped.
bool read_method(Reader& r, RegMethod& m, NameCache& names) {
    r.words(m.code);
    r.words(m.constants);
    r.strs(m.strings);
    const uint32_t locals = r.count(8);
    m.local_names.reserve(locals);
    for (uint32_t i = 0; i < locals && r.ok(); ++i) {
        std::string name = r.str();
        const uint32_t reg = r.u32();
        if (reg > 0xFF) r.fail();
        m.local_names.emplace_back(std::move(name), static_cast<uint8_t>(reg));
    }
    r.strs(m.upvalue_names);
    r.words(m.line_table);
    const bool has_file = r.flag();
    // Taken even when the flag is 0, since the writer puts an empty string there; skipping it
    // would shift every later field.
    const std::string_view file = r.view();
    if (has_file) m.source_file = names.get(file);
    const bool has_class = r.flag();
    const uint32_t class_id = r.u32();
    if (has_class) m.class_id = class_id;
    m.selector_id = r.u32();
    m.is_class_method = r.flag();
    m.has_loop = r.flag();
    const uint32_t jit_state = r.u32();
    const uint32_t num_regs = r.u32();
    const uint32_t num_args = r.u32();
    // The line table must have one entry for each element of code, and a method needs some code
    // and at least one register. The upper bounds keep the casts below exact: 255 fits in a
    // uint8_t, 256 would become 0.
    if (jit_state > 2 || num_regs == 0 || num_regs > 0xFF || num_args > 0xFF ||
        m.line_table.size() != m.code.size() || m.code.empty()) {
        r.fail();
    }
    m.jit_state = static_cast<uint8_t>(jit_state);
    m.num_regs = static_cast<uint8_t>(num_regs);
    m.num_args = static_cast<uint8_t>(num_args);
    // A stored word that claimed to be an object or a string would be taken as a reference into
    // this run's data.
    for (NanValue v : m.constants) {
        if (is_per_run(v)) r.fail();
    }
    return r.ok();
}

void read_methods(Reader& r, std::vector<RegMethod>& out) {
    // code, constants, strings, locals, upvalues, lines, file (2), 8 fields.
    const uint32_t n = r.count(4 * 16);
    // A record takes at least 64 bytes, so with 640 bytes left at most ten methods are made here
    // before the first is read.
    out.resize(n);
    NameCache names;
    for (uint32_t i = 0; i < n && r.ok(); ++i) read_method(r, out[i], names);
}

void read_builtin_list(Reader& r, std::vector<BuiltinMethodEntry>& list) {
    const uint32_t n = r.count(12);
    list.reserve(n);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        BuiltinMethodEntry e;
        e.class_id = r.u32();
        e.selector_id = r.u32();
        e.method_index = r.u32();
        list.push_back(e);
    }
}

// The body of a blob whose header is sound, or nothing.
std::optional<std::string_view> checked_body(std::string_view blob) {
    // The size is tested first so that memcmp and the substr calls below stay inside the blob.
    if (blob.size() < kHeaderSize || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    Reader header(blob.substr(sizeof kMagic, kHeaderSize - sizeof kMagic));
    const uint32_t version = header.u32();
    const uint32_t mark = header.u32();
    const uint64_t hash = header.u64();
    // The version and the mark decide before the body is hashed, so an image of another format is
    // turned away cheaply. On a machine of the other byte order the mark reads as 0x04030201.
    if (version != kFormatVersion || mark != kByteOrderMark) return std::nullopt;
    const std::string_view body = blob.substr(kHeaderSize);
    // The hash includes the length, so a body cut short or padded with zero bytes is meant to
    // differ here as well as one with changed bytes.
    if (prelude_text_hash(body) != hash) return std::nullopt;
    return body;
}

// read_settings replaces all four defaults, and restore then compares each value with the
// compiler's own.
struct Settings {
    bool optimize = true;
    bool reuse_registers = true;
    bool globals_mode = false;
    uint32_t main_method_index = 0;
};

Settings read_settings(Reader& r) {
    Settings s;
    s.optimize = r.flag();
    s.reuse_registers = r.flag();
    s.globals_mode = r.flag();
    s.main_method_index = r.u32();
    return s;
}

std::vector<PreludeInput> read_inputs(Reader& r) {
    std::vector<PreludeInput> inputs;
    // An input with an empty path and no hashes still takes 12 bytes: path length, found word and
    // hash count.
    const uint32_t n = r.count(12);
    inputs.reserve(n);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        PreludeInput in;
        in.path = r.str();
        in.found = r.flag();
        r.words(in.hashes);
        inputs.push_back(std::move(in));
    }
    return inputs;
}

std::string_view g_image;

}  // namespace

uint64_t prelude_text_hash(std::string_view text) {
    constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull;
    constexpr uint64_t k2 = 0xC2B2AE3D27D4EB4Full;
    // The length goes into the start value because the tail below is padded with zero bytes:
    // without it "a" and "a" followed by a zero byte would give the same word and the same hash.
    uint64_t h = k1 ^ (text.size() * k2);
    std::size_t i = 0;
    // Whole words only. A text of 20 bytes gives words at 0 and 8 and leaves i at 16, so the last
    // 4 bytes go into tail.
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        // memcpy reads a word at any alignment. The value depends on the machine's byte order, and
        // so do the hashes stored in an image.
        std::memcpy(&w, text.data() + i, 8);
        h = std::rotl(h ^ (w * k2), 31) * k1;
    }
    uint64_t tail = 0;
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    // Runs even when the size is a multiple of 8; tail is then 0. An empty text goes through this
    // round alone.
    h = std::rotl(h ^ (tail * k2), 31) * k1;
    return mix(h);
}

// Must be called before the prelude load. The names are copied, so those interned later do not
// reach the base, and serialize takes just those later names as the load's own.
PreludeBase PreludeImage::capture_base(const RegCompiler& compiler, const SymbolTable& symbols) {
    PreludeBase base;
    base.symbols = symbols.names();
    base.class_ids = sorted_ids(compiler.class_ids_);
    return base;
}

// All refusals come before the first byte is written, and why, which may be null, is set only by a
// refusal. The order of the writes is the format: restore reads the fields back in the same order.
std::optional<std::string> PreludeImage::serialize(const RegCompiler& c, const SymbolTable& symbols,
                                                   const PreludeBase& base,
                                                   const std::vector<PreludeInput>& inputs,
                                                   std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (c.stop_) return refuse(fmt::format("the prelude load stopped: {}", *c.stop_));
    if (c.globals_mode) return refuse("a compiler in globals mode");
    // Sizes are compared first, as std::equal walks as many names of the table as the base has
    // without looking for its end. Ids are positions, so the base names must come first and in the
    // same order.
    if (symbols.size() < base.symbols.size() ||
        !std::equal(base.symbols.begin(), base.symbols.end(), symbols.names().begin())) {
        return refuse("the symbol table does not start with the base symbols");
    }
    for (const std::vector<RegMethod>* list : {&c.methods, &c.block_methods}) {
        for (const RegMethod& m : *list) {
            // Such a name belongs to one compilation, while the image is put into others.
            if (m.source_file && m.source_file == c.source_file) {
                return refuse("a method that carries the script's file name");
            }
            for (NanValue v : m.constants) {
                if (is_per_run(v)) {
                    return refuse(fmt::format("a constant that refers to per-run data ({:#x})", v.bits()));
                }
            }
        }
    }
    for (const CompilerModule& m : c.modules_) {
        if (c.module_names_.count(m.name) == 0) return refuse("a module without a name entry");
    }
    // restore rebuilds module_names_ from the names and aliases alone, so the map must hold
    // exactly those. Two modules, one of them with two aliases, need 1 + 3 = 4 entries; a fifth
    // would be lost.
    std::size_t names = 0;
    for (const CompilerModule& m : c.modules_) names += 1 + m.aliases.size();
    if (c.module_names_.size() != names) return refuse("module names out of step");

    Writer w;
    // Settings and inputs lead the body so that inputs() can stop after them and restore can turn
    // an image away before it reads the large tables.
    w.u32(c.optimize);
    w.u32(c.reuse_registers);
    w.u32(c.globals_mode);
    w.u32(c.main_method_index);

    w.u32(static_cast<uint32_t>(inputs.size()));
    for (const PreludeInput& in : inputs) {
        w.str(in.path);
        w.u32(in.found);
        w.words(in.hashes);
    }

    w.strs(base.symbols);
    write_ids(w, base.class_ids);

    // Holds only what the load added. With 300 base names and 340 in all, the 40 written here take
    // the ids 300 to 339 when restored.
    const std::vector<std::string> fresh(symbols.names().begin() + static_cast<std::ptrdiff_t>(base.symbols.size()),
                                         symbols.names().end());
    w.strs(fresh);

    w.u32(static_cast<uint32_t>(c.classes_.size()));
    for (const CompiledClass& cls : c.classes_) {
        w.str(cls.name);
        w.strs(cls.ivars);
        w.u32(cls.superclass ? 1 : 0);
        w.str(cls.superclass.value_or(""));
        write_method_map(w, cls.methods);
        write_method_map(w, cls.class_methods);
        w.u32(static_cast<uint32_t>(cls.origin));
    }
    write_ids(w, sorted_ids(c.class_ids_));

    w.u32(static_cast<uint32_t>(c.modules_.size()));
    for (const CompilerModule& m : c.modules_) {
        w.str(m.name);
        w.words(m.imports);
        write_ids(w, sorted_ids(m.classes));
        std::vector<std::string> exports(m.exports.begin(), m.exports.end());
        // Sorted so that equal sets give equal bytes; build_prelude_image compares whole images.
        std::sort(exports.begin(), exports.end());
        w.strs(exports);
        w.str(m.file);
        w.strs(m.aliases);
    }
    w.u32(c.current_module_);
    w.u32(c.current_line_);

    w.u32(static_cast<uint32_t>(c.methods.size()));
    for (const RegMethod& m : c.methods) write_method(w, m);
    w.u32(static_cast<uint32_t>(c.block_methods.size()));
    for (const RegMethod& m : c.block_methods) write_method(w, m);
    write_builtin_list(w, c.builtin_methods);
    write_builtin_list(w, c.builtin_class_methods);
    write_builtin_list(w, c.open_coded_forms);

    Writer blob;
    blob.raw(kMagic, sizeof kMagic);
    blob.u32(kFormatVersion);
    blob.u32(kByteOrderMark);
    // The header is written after the body is finished, because it holds the body's hash.
    blob.u64(prelude_text_hash(w.out()));
    blob.out() += w.out();
    return std::move(blob.out());
}

std::vector<PreludeInput> PreludeImage::inputs(std::string_view blob) {
    const std::optional<std::string_view> body = checked_body(blob);
    if (!body) return {};
    Reader r(*body);
    // The settings are not used here, only stepped over, as the inputs follow them.
    read_settings(r);
    std::vector<PreludeInput> inputs = read_inputs(r);
    // A reader that failed part way gives no inputs at all rather than the first few.
    if (!r.ok()) return {};
    return inputs;
}

// Works in three stages: compare the compiler's present state with the recorded start, parse the
// rest into locals, then install. Refusals in the first two stages have nothing to undo, and the
// interning loop between parsing and installing takes back its own names.
bool PreludeImage::restore(std::string_view blob, RegCompiler& c, SymbolTable& symbols,
                           const PreludeInputCheck& check) {
    const std::optional<std::string_view> body = checked_body(blob);
    if (!body) return false;
    Reader r(*body);

    // The compiler must stand where the image's load started: settings, an
    // untouched compiler with only the base class ids, the base symbols.
    const Settings s = read_settings(r);
    if (!r.ok() || s.optimize != c.optimize || s.reuse_registers != c.reuse_registers ||
        s.globals_mode != c.globals_mode || s.main_method_index != c.main_method_index) {
        return false;
    }
    if (c.stop_ || !c.methods.empty() || !c.block_methods.empty() || !c.builtin_methods.empty() ||
        !c.builtin_class_methods.empty() || !c.open_coded_forms.empty() || !c.classes_.empty() ||
        c.current_module_ != 0 ||
        c.modules_.size() != 1 || c.module_names_.size() != 1 || !c.modules_[0].imports.empty() ||
        !c.modules_[0].exports.empty() || !c.known_globals.empty()) {
        return false;
    }

    const std::vector<PreludeInput> inputs = read_inputs(r);
    if (!r.ok()) return false;
    // Asked before the tables are parsed, so a changed library text is found early. One refusal
    // gives up the whole image.
    for (const PreludeInput& in : inputs) {
        if (!check(in)) return false;
    }

    const uint32_t base_symbols = r.count(4);
    if (!r.ok() || base_symbols != symbols.size()) return false;
    for (uint32_t i = 0; i < base_symbols; ++i) {
        // A failed read gives an empty view, which an empty name would match, so ok() is asked as
        // well.
        if (r.view() != symbols.name(i) || !r.ok()) return false;
    }
    const std::vector<std::pair<std::string, uint32_t>> base_ids = read_ids(r);
    if (!r.ok() || base_ids.size() != c.class_ids_.size() ||
        c.modules_[0].classes.size() != c.class_ids_.size()) {
        return false;
    }
    // The sizes were found equal above and the writer's names come from a map without repeats, so
    // finding each recorded pair in both maps shows that neither holds a further class.
    for (const auto& [name, id] : base_ids) {
        auto it = c.class_ids_.find(name);
        auto mt = c.modules_[0].classes.find(name);
        if (it == c.class_ids_.end() || it->second != id || mt == c.modules_[0].classes.end() ||
            mt->second != id) {
            return false;
        }
    }

    // Everything below is read aside and put in place only when the whole
    // blob has been read.
    std::vector<std::string_view> fresh;
    // The names stay views into the blob until intern takes them below.
    const uint32_t fresh_count = r.count(4);
    fresh.reserve(fresh_count);
    for (uint32_t i = 0; i < fresh_count && r.ok(); ++i) fresh.push_back(r.view());

    std::vector<CompiledClass> classes;
    // Seven words at least: name, ivars, superclass flag and name, two method maps, origin.
    const uint32_t class_count = r.count(28);
    classes.resize(class_count);
    for (uint32_t i = 0; i < class_count && r.ok(); ++i) {
        CompiledClass& cls = classes[i];
        cls.name = r.str();
        r.strs(cls.ivars);
        const bool has_super = r.flag();
        std::string super = r.str();
        if (has_super) cls.superclass = std::move(super);
        read_method_map(r, cls.methods);
        read_method_map(r, cls.class_methods);
        const uint32_t origin = r.u32();
        // The bound relies on Session being the last enumerator; one added after it would be
        // refused here until the bound moves too.
        if (origin > static_cast<uint32_t>(ClassOrigin::Session)) r.fail();
        cls.origin = static_cast<ClassOrigin>(origin);
    }
    const std::vector<std::pair<std::string, uint32_t>> class_ids = read_ids(r);

    std::vector<CompilerModule> modules;
    // Six words at least: name, imports, classes, exports, file, aliases.
    const uint32_t module_count = r.count(24);
    modules.resize(module_count);
    for (uint32_t i = 0; i < module_count && r.ok(); ++i) {
        CompilerModule& m = modules[i];
        m.name = r.str();
        r.words(m.imports);
        const auto ids = read_ids(r);
        m.classes.reserve(ids.size());
        for (const auto& [name, id] : ids) m.classes.emplace(name, id);
        std::vector<std::string> exports;
        r.strs(exports);
        for (std::string& e : exports) m.exports.insert(std::move(e));
        m.file = r.str();
        r.strs(m.aliases);
    }
    const uint32_t current_module = r.u32();
    const uint32_t current_line = r.u32();

    std::vector<RegMethod> methods, blocks;
    read_methods(r, methods);
    read_methods(r, blocks);
    std::vector<BuiltinMethodEntry> builtin_methods, builtin_class_methods, open_coded_forms;
    read_builtin_list(r, builtin_methods);
    read_builtin_list(r, builtin_class_methods);
    read_builtin_list(r, open_coded_forms);
    // Bytes left over mean the fields were not read as they were written, so at_end must hold
    // besides ok. The test for an empty list must come before modules[0] is looked at, and
    // current_module must be an index into the list.
    if (!r.ok() || !r.at_end() || modules.empty() || modules[0].name != c.modules_[0].name ||
        current_module >= modules.size()) {
        return false;
    }

    // Symbol ids must come out as the image numbered them; a name interned
    // already (or twice in the image) would not, and undoes the lot.
    symbols.reserve(base_symbols + fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        // A name already known comes back with its old id. With 300 base symbols the third fresh
        // name must come out as 302; with any other id the selector ids stored in the methods
        // would name the wrong symbols.
        if (symbols.intern(fresh[i]) != base_symbols + i) {
            symbols.truncate(base_symbols);
            return false;
        }
    }

    // A method of the prelude carries the name of its prelude text; any
    // other (none is made so) would carry the script's.
    for (std::vector<RegMethod>* list : {&methods, &blocks}) {
        for (RegMethod& m : *list) {
            if (!m.source_file) m.source_file = c.source_file;
        }
    }
    // No refusal may be added from here on, as the compiler's old state is given up piece by
    // piece. The lookup maps are filled while classes and modules still hold their contents,
    // before the moves.
    c.class_index_.clear();
    c.class_index_.reserve(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) c.class_index_.emplace(classes[i].name, i);
    c.classes_ = std::move(classes);
    c.class_ids_.clear();
    c.class_ids_.reserve(class_ids.size());
    for (const auto& [name, id] : class_ids) c.class_ids_.emplace(name, id);
    c.module_names_.clear();
    c.loaded_modules_.clear();
    for (uint32_t i = 0; i < modules.size(); ++i) {
        c.module_names_.emplace(modules[i].name, i);
        for (const std::string& alias : modules[i].aliases) c.module_names_.emplace(alias, i);
        // A module without a file gets no entry; several of them would otherwise share the empty
        // key.
        if (!modules[i].file.empty()) c.loaded_modules_.emplace(modules[i].file, i);
    }
    c.modules_ = std::move(modules);
    c.current_module_ = current_module;
    c.current_line_ = current_line;
    c.methods = std::move(methods);
    c.block_methods = std::move(blocks);
    c.builtin_methods = std::move(builtin_methods);
    c.builtin_class_methods = std::move(builtin_class_methods);
    c.open_coded_forms = std::move(open_coded_forms);
    return true;
}

// Keeps the view, not a copy of the bytes; a later call replaces the earlier image.
void register_prelude_image(std::string_view blob) {
    g_image = blob;
}

// Empty when nothing was registered, which restore refuses as shorter than a header.
std::string_view registered_prelude_image() {
    return g_image;
}

namespace {

// Set to anything but empty or "0".
bool env_flag(const char* name) {
    // Read anew at each call, whereas plain_run_requested keeps its first answer.
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

}  // namespace

bool prelude_image_disabled() {
    // The image holds the prelude compiled the fast way.
    return env_flag("MORLIX_ST_NO_PRELUDE_IMAGE") || plain_run_requested();
}

bool prelude_log_enabled() {
    return env_flag("MORLIX_ST_PRELUDE_LOG");
}

}  // namespace morlix
