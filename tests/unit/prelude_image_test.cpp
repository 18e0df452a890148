// The prelude image: made from the embedded prelude, restored into a fresh
// compiler it must give exactly the state compiling the prelude gives, and a
// damaged, foreign or outdated image must be refused without a trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compiler_harness.hpp"
#include "vm/program/embedded_modules.hpp"
#include "vm/program/prelude_image.hpp"
#include "vm/program/runner.hpp"
#include "vm/program/source_resolvers.hpp"

namespace {

using namespace morlix;

// The static is built on the first call and then shared, so the prelude is compiled into an image
// once per process. Tests may keep references to it, but any damage has to be done to a copy.
const std::string& real_image() {
    static const std::string image = [] {
        std::string why;
        std::optional<std::string> blob = build_prelude_image(&why);
        // A fatal gtest assertion needs a void function, so a failed build is thrown with its
        // reason instead. After a throw the static is still unset, and the next call tries again.
        if (!blob) throw std::runtime_error("no prelude image: " + why);
        return *blob;
    }();
    return image;
}

// The embedded modules, with some paths answered by texts of the test's own.
class OverrideResolver final : public SourceResolver {
public:
    // The transparent std::less<> lets find take the string_view path without building a string
    // first. Keys are whole paths such as lib/Collections.st.
    std::map<std::string, std::string, std::less<>> texts;

    SourceLookup resolve(std::string_view path) override {
        // An entry wins even when its text is empty, so an empty text here is not the same as
        // having no entry.
        if (auto it = texts.find(path); it != texts.end()) return SourceLookup::found(it->second);
        return embedded_.resolve(path);
    }

private:
    EmbeddedResolver embedded_{&get_embedded_module};
};

// Registers an image for as long as it lives.
class RegisteredImage {
public:
    // The member initializer reads the current registration before the body replaces it. Taken the
    // other way round, saved_ would hold the new image and the old one would be lost.
    explicit RegisteredImage(std::string_view blob) : saved_(registered_prelude_image()) {
        register_prelude_image(blob);
    }
    // Putting the old image back lets registrations nest: when an inner one ends, the outer image
    // is in force again.
    ~RegisteredImage() { register_prelude_image(saved_); }

private:
    // This is a view and owns nothing, so the bytes behind it must live longer than this object.
    std::string_view saved_;
};

// Used where the recorded input texts must not be the cause of a refusal, so that it has to come
// from the image itself or from the compiler it meets.
bool accept_all(const PreludeInput&) {
    return true;
}

// The body's hash written into the header again, so that a change to the
// body reaches the structural checks behind the hash.
constexpr std::size_t kBodyAt = 24;
std::string rehashed(std::string blob) {
    // A blob shorter than the header has no room for the hash and no body to take it over, and
    // substr would throw, so it comes back unchanged.
    if (blob.size() < kBodyAt) return blob;
    const uint64_t h = prelude_text_hash(std::string_view(blob).substr(kBodyAt));
    // The hash fills bytes 16 to 23, right before the body at 24. It is copied in the machine's
    // own byte order, and memcpy spares any worry about alignment.
    std::memcpy(blob.data() + 16, &h, sizeof h);
    return blob;
}

void expect_same_method(const RegMethod& a, const RegMethod& b, const std::string& what) {
    EXPECT_EQ(a.code, b.code) << what;
    // The loop indexes both lists by the size of the first, so unequal sizes must stop here.
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.constants.size(), b.constants.size()) << what;
    for (std::size_t i = 0; i < a.constants.size(); ++i) {
        // Comparing the encoded bits checks that the very same value was stored, not merely one
        // that counts as equal.
        EXPECT_EQ(a.constants[i].bits(), b.constants[i].bits()) << what << " constant " << i;
    }
    EXPECT_EQ(a.strings, b.strings) << what;
    EXPECT_EQ(a.local_names, b.local_names) << what;
    EXPECT_EQ(a.upvalue_names, b.upvalue_names) << what;
    EXPECT_EQ(a.line_table, b.line_table) << what;
    EXPECT_EQ(a.source_file, b.source_file) << what;
    EXPECT_EQ(a.class_id, b.class_id) << what;
    EXPECT_EQ(a.selector_id, b.selector_id) << what;
    EXPECT_EQ(a.is_class_method, b.is_class_method) << what;
    EXPECT_EQ(a.has_loop, b.has_loop) << what;
    EXPECT_EQ(a.num_regs, b.num_regs) << what;
    EXPECT_EQ(a.num_args, b.num_args) << what;
}

void expect_same_methods(const std::vector<RegMethod>& a, const std::vector<RegMethod>& b,
                         const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    // The index joins the label, so a difference reads like "method 12 constant 3". An inserted
    // method shows up as a size difference before any pair is compared.
    for (std::size_t i = 0; i < a.size(); ++i) expect_same_method(a[i], b[i], what + " " + std::to_string(i));
}

// Order counts: the same entries in another sequence are reported as different.
bool same_entries(const std::vector<BuiltinMethodEntry>& a, const std::vector<BuiltinMethodEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].class_id != b[i].class_id || a[i].selector_id != b[i].selector_id ||
            a[i].method_index != b[i].method_index) {
            return false;
        }
    }
    return true;
}

// Everything the prelude load leaves in a compiler and its symbol table.
void expect_same_state(const PreludeStart& a, const PreludeStart& b) {
    const RegCompiler& ca = *a.compiler;
    const RegCompiler& cb = *b.compiler;
    // The names come as a vector, so a symbol at another position is a difference even when both
    // tables hold the same set.
    EXPECT_EQ(a.symbols->names(), b.symbols->names());
    expect_same_methods(ca.methods, cb.methods, "method");
    expect_same_methods(ca.block_methods, cb.block_methods, "block");
    EXPECT_TRUE(same_entries(ca.builtin_methods, cb.builtin_methods));
    EXPECT_TRUE(same_entries(ca.builtin_class_methods, cb.builtin_class_methods));
    // The loop below walks only the first compiler's names. This check makes sure the second has
    // no further class that would go unvisited.
    ASSERT_EQ(ca.class_names(), cb.class_names());
    for (const std::string& name : ca.class_names()) {
        const CompiledClass* x = ca.find_class(name);
        const CompiledClass* y = cb.find_class(name);
        // Both pointers are dereferenced right after this, so a failed lookup has to end the
        // helper.
        ASSERT_TRUE(x && y) << name;
        EXPECT_EQ(x->ivars, y->ivars) << name;
        EXPECT_EQ(x->superclass, y->superclass) << name;
        EXPECT_EQ(x->methods, y->methods) << name;
        EXPECT_EQ(x->class_methods, y->class_methods) << name;
        EXPECT_EQ(x->origin, y->origin) << name;
        EXPECT_EQ(ca.get_all_ivars(name), cb.get_all_ivars(name)) << name;
    }
    ASSERT_EQ(ca.modules().size(), cb.modules().size());
    for (std::size_t i = 0; i < ca.modules().size(); ++i) {
        const CompilerModule& x = ca.modules()[i];
        const CompilerModule& y = cb.modules()[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.imports, y.imports);
        EXPECT_EQ(x.classes, y.classes);
        EXPECT_EQ(x.exports, y.exports);
        EXPECT_EQ(x.file, y.file);
        EXPECT_EQ(x.aliases, y.aliases);
        // The lookups are asked as well as the stored fields. A restore that filled the module
        // records but not what resolve_class relies on would pass the checks above and differ
        // here.
        for (const auto& [name, id] : x.classes) {
            EXPECT_EQ(ca.resolve_class(name), cb.resolve_class(name)) << name;
            EXPECT_EQ(ca.resolve_qualified_class(x.name, name), cb.resolve_qualified_class(x.name, name)) << name;
        }
    }
    EXPECT_EQ(ca.max_class_id(), cb.max_class_id());
    EXPECT_EQ(ca.stop_message(), cb.stop_message());
}

// A program that leans on the prelude: a subclass of a prelude class, a
// method on a builtin class, blocks, sends of prelude selectors.
constexpr const char* kProgram = R"(
Error subclass: #AppError instanceVariableNames: 'code'.
AppError >> code
    ^code
!
Integer >> twiceOver
    ^(1 to: self) inject: 0 into: [:a :b | a + (b * 2)]
!
| d |
d := Dictionary new.
d at: #a put: (Association key: 1 value: 2).
#(3 1 2) asSortedCollection do: [:x | x twiceOver printNl].
[AppError new signal: 'x'] on: Error do: [:e | e messageText printNl].
)";

// The program compiled after the prelude load, as one listing.
std::string program_listing(PreludeStart& s) {
    // Compiling here adds to the state in s, so any comparison of the bare prelude state has to
    // come before this call.
    Program program = testing_support::parse_or_die(kProgram);
    RegCompiler& c = *s.compiler;
    c.set_source_text(kProgram);
    c.collect_classes(program);
    // Maps each builtin class name to its fixed id, from 0 to kBuiltinClassCount - 1, for the
    // numbering of the program's own classes. Should two ids share a name, emplace keeps the lower
    // one.
    runner::BuiltinClassMap fixed;
    for (uint32_t id = 0; id < kBuiltinClassCount; ++id) fixed.emplace(builtin_class_name(id), id);
    runner::number_program_classes(c, fixed);
    c.compile_methods(program);
    auto main = c.compile_program(program);
    // The error becomes the listing itself. Two compilers failing alike would therefore give equal
    // listings, so a caller must also look for this text.
    if (!main.ok()) return "compile error: " + main.error().debug_string();
    std::string out = bytecode_listing(main.value(), c.block_methods);
    // c.methods holds the prelude's methods too, so the listing covers them along with the
    // program's. Printing the index makes a shifted method visible even if its code is the same.
    for (std::size_t i = 0; i < c.methods.size(); ++i) {
        out += "method " + std::to_string(i) + " " + s.symbols->name(c.methods[i].selector_id) + "\n";
        out += bytecode_listing(c.methods[i], {});
    }
    for (const BuiltClass& bc : c.build_classes()) out += bc.name + " " + std::to_string(bc.class_id) + "\n";
    return out;
}

}  // namespace

TEST(PreludeImage, RestoresExactlyWhatCompilingGives) {
    OverrideResolver texts_a, texts_b;
    // Each side has its own resolver and start, so nothing done to one can reach the other. The
    // resolvers are declared first and are therefore destroyed last.
    PreludeStart compiled(texts_a), restored(texts_b);
    compiled.compiler->source_file = "app/main.st";
    restored.compiler->source_file = "app/main.st";
    compiled.compiler->preload_stdlib();
    ASSERT_TRUE(PreludeImage::restore(real_image(), *restored.compiler, *restored.symbols, accept_all));
    // Two empty compilers would also compare equal, so the load must be seen to have produced
    // methods. The call to front() below needs this as well.
    ASSERT_FALSE(compiled.compiler->methods.empty());
    // Prelude methods carry the name of their prelude text, not the script's.
    EXPECT_EQ(restored.compiler->methods.front().source_file, SourceName("lib/Collections.st"));
    expect_same_state(compiled, restored);
    // And what is compiled on top of either is the same, ids and indices included.
    const std::string listing = program_listing(compiled);
    // Without this line the test would pass if the program failed to compile in the same way on
    // both sides.
    EXPECT_EQ(listing.find("compile error"), std::string::npos) << listing;
    EXPECT_EQ(program_listing(restored), listing);
}

TEST(PreludeImage, RecordsTheTextsItWasMadeFrom) {
    const std::vector<PreludeInput> inputs = PreludeImage::inputs(real_image());
    std::vector<std::string> paths;
    for (const PreludeInput& in : inputs) paths.push_back(in.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"lib/Collections.st", "lib/Core/Core.st", "lib/Core/Grammar.st"}));
    const std::string_view collections = *get_embedded_module("Collections");
    // The comparison of paths above does not stop the test when it fails, so the access to
    // inputs[0] needs a guard of its own.
    ASSERT_FALSE(inputs.empty());
    EXPECT_TRUE(inputs[0].found);
    // An input can record several hashes, since more than one form of a text may be accepted. The
    // embedded form has to be among them.
    EXPECT_NE(std::find(inputs[0].hashes.begin(), inputs[0].hashes.end(), prelude_text_hash(collections)),
              inputs[0].hashes.end());

    // Refusing any one input refuses the image.
    for (const std::string& refused : paths) {
        OverrideResolver texts;
        PreludeStart s(texts);
        // Only one path is turned down in each round, so every recorded input is shown to be
        // enough on its own to refuse the image.
        auto check = [&](const PreludeInput& in) { return in.path != refused; };
        EXPECT_FALSE(PreludeImage::restore(real_image(), *s.compiler, *s.symbols, check)) << refused;
        EXPECT_TRUE(s.compiler->methods.empty()) << refused;
        EXPECT_EQ(s.symbols->names(), s.base.symbols) << refused;
    }
}

TEST(PreludeImage, RefusesDamagedImagesAndChangesNothing) {
    const std::string& good = real_image();
    // Works on a copy and changes a single bit. XOR with a nonzero mask is certain to alter the
    // byte, whatever it held; at must lie inside the image.
    auto flipped = [&](std::size_t at) {
        std::string b = good;
        b[at] = static_cast<char>(b[at] ^ 0x10);
        return b;
    };
    struct Case {
        const char* what;
        std::string blob;
    };
    // Offsets 2, 8, 12 and 20 fall in the 24-byte header, the later flips in the body. The last
    // two cases carry a hash that matches their wrong length, so their refusal has to come from
    // reading the body.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"part of the magic", good.substr(0, 5)},
        {"header only", good.substr(0, kBodyAt)},
        {"half", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte more", good + '\0'},
        {"magic", flipped(2)},
        {"format version", flipped(8)},
        {"byte-order mark", flipped(12)},
        {"body hash", flipped(20)},
        {"first body byte", flipped(kBodyAt)},
        {"middle of the body", flipped(good.size() / 2)},
        {"last byte", flipped(good.size() - 1)},
        {"short, hash renewed", rehashed(good.substr(0, good.size() - 4))},
        {"longer, hash renewed", rehashed(good + std::string(8, '\0'))},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh start, so leftovers of one refused image cannot hide or cause a
        // failure in the next.
        OverrideResolver texts;
        PreludeStart s(texts);
        EXPECT_FALSE(PreludeImage::restore(c.blob, *s.compiler, *s.symbols, accept_all)) << c.what;
        EXPECT_TRUE(s.compiler->methods.empty()) << c.what;
        EXPECT_TRUE(s.compiler->class_names().empty()) << c.what;
        EXPECT_EQ(s.symbols->names(), s.base.symbols) << c.what;
    }
}

// Every cut of the body behind a renewed hash, and random damage behind one,
// is read without a crash; whatever is refused leaves nothing behind.
TEST(PreludeImage, ReadsAnyDamageBehindTheHashSafely) {
    const std::string& good = real_image();
    std::vector<std::string> blobs;
    // Cuts leave bodies of 0, 61, 122 and so on bytes. The bound is strict, so the whole image is
    // never among them.
    for (std::size_t len = kBodyAt; len < good.size(); len += 61) blobs.push_back(rehashed(good.substr(0, len)));
    // The fixed seed gives the same generator sequence in each run, so a failure can be repeated.
    // The distribution may map it to other positions under another standard library.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string b = good;
        std::uniform_int_distribution<std::size_t> at(kBodyAt, b.size() - 1);
        // The three positions may coincide, and a drawn byte may equal the one it replaces, so a
        // blob can end up less damaged than planned, or not at all.
        for (int k = 0; k < 3; ++k) b[at(rng)] = static_cast<char>(rng());
        blobs.push_back(rehashed(std::move(b)));
    }
    std::size_t refused = 0;
    for (const std::string& b : blobs) {
        OverrideResolver texts;
        PreludeStart s(texts);
        // Success is allowed, because altered bytes may still form a well-built image. Only a
        // refusal promises an untouched start, so only refusals are checked.
        if (PreludeImage::restore(b, *s.compiler, *s.symbols, accept_all)) continue;
        ++refused;
        EXPECT_TRUE(s.compiler->methods.empty());
        EXPECT_EQ(s.symbols->names(), s.base.symbols);
    }
    // If each blob were accepted, the loop would have checked nothing; this keeps the test from
    // passing that way.
    EXPECT_GT(refused, 0u);
}

TEST(PreludeImage, FitsOnlyTheStartItWasMadeFrom) {
    struct Case {
        const char* what;
        // Applied to a fresh start before the restore, so the image meets a compiler that differs
        // in just this one respect.
        std::function<void(PreludeStart&)> change;
    };
    const std::vector<Case> cases = {
        {"optimizer off", [](PreludeStart& s) { s.compiler->optimize = false; }},
        {"no register reuse", [](PreludeStart& s) { s.compiler->reuse_registers = false; }},
        {"globals mode", [](PreludeStart& s) { s.compiler->globals_mode = true; }},
        {"main method elsewhere", [](PreludeStart& s) { s.compiler->main_method_index = 3; }},
        {"one more symbol", [](PreludeStart& s) { s.symbols->intern("extra"); }},
        {"one more class id", [](PreludeStart& s) { s.compiler->set_class_id("Extra", 200); }},
        {"another module", [](PreludeStart& s) { s.compiler->register_module("Other"); }},
    };
    for (const Case& c : cases) {
        OverrideResolver texts;
        PreludeStart s(texts);
        c.change(s);
        // Taken after the change, not from s.base: the case that interns "extra" would otherwise
        // look as if the restore had added a symbol.
        const std::vector<std::string> symbols = s.symbols->names();
        EXPECT_FALSE(PreludeImage::restore(real_image(), *s.compiler, *s.symbols, accept_all)) << c.what;
        EXPECT_TRUE(s.compiler->methods.empty()) << c.what;
        EXPECT_EQ(s.symbols->names(), symbols) << c.what;
    }
}

// load_prelude restores the registered image only when the resolver gives the
// texts it was made from (as embedded, or with LF line ends); otherwise the
// prelude compiles from source, so an edited Collections.st takes effect.
TEST(PreludeImage, LoadPreludeUsesTheImageOnlyForItsOwnTexts) {
    RegisteredImage registered(real_image());
    const std::string collections(*get_embedded_module("Collections"));
    std::string lf;
    // Dropping each CR turns CR LF into LF. The result is the same text only because the prelude
    // has no CR standing alone.
    for (char ch : collections) {
        if (ch != '\r') lf += ch;
    }
    struct Case {
        const char* what;
        std::optional<std::string> collections;
        bool restored;
    };
    // nullopt leaves the embedded text in place, while an empty string overrides it with nothing.
    // That is why the first case restores and the last one compiles.
    const std::vector<Case> cases = {
        {"embedded texts", std::nullopt, true},
        {"LF line ends", lf, true},
        {"an edited Collections", collections + "\r\nObject >> imageProbe\r\n    ^42\r\n!\r\n", false},
        {"an empty Collections", std::string(), false},
    };
    for (const Case& c : cases) {
        OverrideResolver texts;
        if (c.collections) texts.texts["lib/Collections.st"] = *c.collections;
        PreludeStart s(texts);
        EXPECT_EQ(s.compiler->load_prelude(), c.restored) << c.what;
        // Finding the probe's selector among the symbols proves that the edited text was the one
        // compiled.
        if (c.collections && c.collections->find("imageProbe") != std::string::npos) {
            EXPECT_NE(s.symbols->find("imageProbe"), nullptr) << c.what;
        }
        // The reference is compiled from the same texts, whichever way load_prelude went. For LF
        // line ends this also shows that the image equals what the LF text would compile to.
        OverrideResolver same_texts = texts;
        PreludeStart compiled(same_texts);
        compiled.compiler->preload_stdlib();
        expect_same_state(compiled, s);
    }

    OverrideResolver texts;
    PreludeStart corrupt(texts);
    std::string damaged = real_image();
    // One changed bit in the body leaves the header's hash out of step with it.
    damaged[damaged.size() / 2] ^= 1;
    {
        RegisteredImage bad(damaged);
        // False here means the image was not used, not that loading failed: the prelude is then
        // compiled from source, as the methods checked below show. The damaged string is declared
        // outside the block so that it outlives its registration.
        EXPECT_FALSE(corrupt.compiler->load_prelude());
    }
    EXPECT_FALSE(corrupt.compiler->methods.empty());

    // The good image is registered again by now and the texts are the embedded ones, so the
    // variable alone decides. "1" forces compiling, while "0" counts as not set.
    ASSERT_EQ(setenv("MORLIX_ST_NO_PRELUDE_IMAGE", "1", 1), 0);
    PreludeStart forced(texts);
    EXPECT_FALSE(forced.compiler->load_prelude());
    ASSERT_EQ(setenv("MORLIX_ST_NO_PRELUDE_IMAGE", "0", 1), 0);
    PreludeStart allowed(texts);
    EXPECT_TRUE(allowed.compiler->load_prelude());
    unsetenv("MORLIX_ST_NO_PRELUDE_IMAGE");
    expect_same_state(forced, allowed);
}

TEST(PreludeImage, TextHashSeesEveryByteAndTheLength) {
    // The lengths 7, 8 and 9 lie around a multiple of eight, and 16 and 23 are two full eights
    // with nothing and with seven bytes left over.
    const std::vector<std::string> texts = {"a", "ab", "abcdefg", "abcdefgh", "abcdefghi",
                                            std::string(16, 'x'), std::string(23, 'y')};
    for (const std::string& t : texts) {
        const uint64_t h = prelude_text_hash(t);
        for (std::size_t i = 0; i < t.size(); ++i) {
            std::string changed = t;
            changed[i] = static_cast<char>(changed[i] ^ 1);
            EXPECT_NE(prelude_text_hash(changed), h) << t << " at " << i;
        }
        EXPECT_NE(prelude_text_hash(t + '\0'), h) << t;
        // For the runs of one letter, dropping the first byte changes nothing but the length, so
        // the length itself must enter the hash.
        EXPECT_NE(prelude_text_hash(t.substr(1)), h) << t;
    }
    EXPECT_NE(prelude_text_hash(std::string_view()), prelude_text_hash(std::string(1, '\0')));
}

// A state that names per-run data, or that a restore could not give back as
// it was, is never written as an image.
TEST(PreludeImage, RefusesToImageWhatARestoreCouldNotGiveBack) {
    // Builds a tiny method whose first constant is harmless and whose second is the one under
    // test, so a check that looked only at the first would be caught.
    auto method_with = [](NanValue constant) {
        RegMethod m;
        m.code = {0};
        m.line_table = {0};
        m.constants = {NanValue::small_int(1), constant};
        return m;
    };
    struct Case {
        const char* what;
        std::function<void(PreludeStart&)> change;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a heap object constant",
         [&](PreludeStart& s) { s.compiler->methods.push_back(method_with(NanValue::object(3))); }, "per-run data"},
        {"a string-table constant",
         [&](PreludeStart& s) { s.compiler->block_methods.push_back(method_with(NanValue::string(0))); },
         "per-run data"},
        {"a method that carries the script's name",
         [&](PreludeStart& s) {
             // Its constant is a symbol, not per-run data, so the refusal must come from the file
             // name being equal to the compiler's own source_file.
             RegMethod m = method_with(NanValue::symbol(1));
             m.source_file = "main.st";
             s.compiler->source_file = "main.st";
             s.compiler->methods.push_back(std::move(m));
         },
         "script's file name"},
        {"globals mode", [](PreludeStart& s) { s.compiler->globals_mode = true; }, "globals mode"},
        {"symbols that do not start with the base ones",
         [](PreludeStart& s) { s.base.symbols.insert(s.base.symbols.begin(), "first"); }, "base symbols"},
    };
    for (const Case& c : cases) {
        OverrideResolver texts;
        PreludeStart s(texts);
        s.compiler->preload_stdlib();
        std::string why;
        // The unchanged state must serialize first. Only then can the refusal after the change be
        // put down to that change.
        ASSERT_TRUE(PreludeImage::serialize(*s.compiler, *s.symbols, s.base, {}, &why)) << why;
        c.change(s);
        EXPECT_FALSE(PreludeImage::serialize(*s.compiler, *s.symbols, s.base, {}, &why)) << c.what;
        // The reason is matched as a fragment, so the wording around it may change, but a refusal
        // for some other cause still fails.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}
