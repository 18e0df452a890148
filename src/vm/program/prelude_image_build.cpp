// Making the prelude image: the prelude compiled from the embedded texts, the
// texts it read recorded, the result checked by restoring it.
#include <iostream>
#include <sstream>

#include "vm/compiler/reg_compiler.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/program/embedded_modules.hpp"
#include "vm/program/prelude_image.hpp"
#include "vm/program/runner.hpp"
#include "vm/program/source_resolvers.hpp"

namespace morlix {

namespace {

// Drops each carriage return, even one that stands alone: "a\r\nb" becomes "a\nb".
std::string without_cr(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

// Answers the embedded texts (or their LF forms) and notes the first lookup
// of every path.
class RecordingResolver final : public SourceResolver {
public:
    explicit RecordingResolver(bool lf) : lf_(lf) {}

    SourceLookup resolve(std::string_view path) override {
        SourceLookup r = embedded_.resolve(path);
        // Must come before the hash is taken, so that the hash is of the text the compiler is
        // given.
        if (r.is_found() && lf_) r.text = without_cr(r.text);
        bool seen = false;
        // A repeated lookup adds nothing, so the list keeps the order of first reads, which
        // build_prelude_image compares pair by pair.
        for (const PreludeInput& in : inputs_) seen = seen || in.path == path;
        if (!seen) {
            PreludeInput in;
            in.path = std::string(path);
            in.found = r.is_found();
            // A path that was not found is recorded without hashes, so the image also depends on
            // its absence.
            if (in.found) in.hashes.push_back(prelude_text_hash(r.text));
            inputs_.push_back(std::move(in));
        }
        return r;
    }

    const std::vector<PreludeInput>& inputs() const { return inputs_; }

private:
    EmbeddedResolver embedded_{&get_embedded_module};
    bool lf_;
    std::vector<PreludeInput> inputs_;
};

// Loads the prelude from source; anything the load writes on standard error
// (a method that does not compile) makes the image unfit.
bool compile_cleanly(PreludeStart& start, std::string* why) {
    std::ostringstream errors;
    // The stream must get its own buffer back before errors goes out of scope, or later output
    // would go to a dead buffer.
    std::streambuf* saved = std::cerr.rdbuf(errors.rdbuf());
    start.compiler->preload_stdlib();
    std::cerr.rdbuf(saved);
    if (!errors.str().empty()) {
        if (why) *why = "the prelude does not load cleanly:\n" + errors.str();
        return false;
    }
    return true;
}

std::optional<std::string> image_of(const PreludeStart& s, const std::vector<PreludeInput>& inputs,
                                    std::string* why) {
    return PreludeImage::serialize(*s.compiler, *s.symbols, s.base, inputs, why);
}

}  // namespace

// The builtin names are given before the base is captured, and the capture comes last, so the base
// holds the builtin names and ids but nothing of the prelude. The compiler is given *symbols and,
// as the later member, is destroyed before it.
PreludeStart::PreludeStart(SourceResolver& resolver)
    : symbols(std::make_unique<SymbolTable>()), vm(std::make_unique<RegVM>()) {
    const runner::BuiltinClassMap builtin = vm->init_builtin_classes();
    runner::name_builtin_classes(*vm, *symbols, builtin);
    compiler = std::make_unique<RegCompiler>(*symbols, resolver);
    runner::bind_builtin_class_ids(*compiler);
    base = PreludeImage::capture_base(*compiler, *symbols);
}

// Defined here because the header only declares the member types, and unique_ptr needs them
// complete to delete them.
PreludeStart::~PreludeStart() = default;

std::optional<std::string> build_prelude_image(std::string* why) {
    // The resolvers are declared first so that they outlive the compilers that were given them.
    RecordingResolver crlf_texts(false), lf_texts(true);
    PreludeStart crlf(crlf_texts), lf(lf_texts);
    if (!compile_cleanly(crlf, why) || !compile_cleanly(lf, why)) return std::nullopt;

    std::vector<PreludeInput> inputs = crlf_texts.inputs();
    const std::vector<PreludeInput>& lf_inputs = lf_texts.inputs();
    // Imaged without inputs, because the hashes of the two text forms differ and would hide that
    // the compiled states are equal.
    const auto crlf_state = image_of(crlf, {}, why);
    const auto lf_state = image_of(lf, {}, why);
    if (!crlf_state || !lf_state) return std::nullopt;
    bool same_reads = inputs.size() == lf_inputs.size();
    for (std::size_t i = 0; same_reads && i < inputs.size(); ++i) {
        same_reads = inputs[i].path == lf_inputs[i].path && inputs[i].found == lf_inputs[i].found;
    }
    if (same_reads && *crlf_state == *lf_state) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (uint64_t h : lf_inputs[i].hashes) {
                // A text without carriage returns has the same hash in both forms and keeps one
                // entry; otherwise the LF hash becomes the second.
                if (inputs[i].hashes.empty() || inputs[i].hashes[0] != h) inputs[i].hashes.push_back(h);
            }
        }
    }

    auto image = image_of(crlf, inputs, why);
    if (!image) return std::nullopt;

    // The image must restore to the very state it was made from.
    RecordingResolver unused(false);
    // A fresh start of the same kind, since restore refuses a compiler that has already loaded
    // something.
    PreludeStart again(unused);
    if (!PreludeImage::restore(*image, *again.compiler, *again.symbols, [](const PreludeInput&) { return true; })) {
        if (why) *why = "the image does not restore";
        return std::nullopt;
    }
    const auto restored = image_of(again, inputs, why);
    if (!restored) return std::nullopt;
    // Equal bytes stand for equal state here, as both images were written with the same inputs and
    // with their id maps sorted.
    if (*restored != *image) {
        if (why) *why = "the restored state differs from the compiled one";
        return std::nullopt;
    }
    return image;
}

}  // namespace morlix
