// The method index, selector uses and rename checks of the language server.
#include <gtest/gtest.h>

#include "lsp/completion.hpp"
#include "lsp/method_index.hpp"

namespace morlix::lsp {
namespace {

// Failure is reported with EXPECT_TRUE because the ASSERT macros need a function returning void.
// The test then goes on with an empty token list, so text that does not lex shows up as a second,
// later mismatch.
std::vector<Token> lex(const std::string& text) {
    DocTokens lexed = lex_document(text);
    EXPECT_TRUE(lexed.ok()) << text;
    return lexed.ok() ? lexed.value() : std::vector<Token>{};
}

TEST(LspIndex, MethodHeaders) {
    const std::string text = "Foo >> at: index put: value ^ value!\nFoo >> + other ^ 1!\nx := a >> b";
    const auto index = build_method_def_index(lex(text));
    // This has to stop the test on a mismatch, as the lines below index the result directly.
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].class_name, "Foo");
    EXPECT_EQ(index[0].selector, "at:put:");
    // The span runs from the first keyword to the end of the last one, with the argument name
    // between them: "at:" starts at 7 and "put:" ends at 21.
    EXPECT_EQ(index[0].selector_span, (Span{7, 21}));
    // Spans are half-open, so the + 1 takes the closing '!' into the definition.
    EXPECT_EQ(index[0].definition_span, (Span{0, text.find('!') + 1}));
    EXPECT_EQ(index[1].selector, "+");
    EXPECT_EQ(index[1].selector_span.end - index[1].selector_span.start, 1u);
    // A shift expression looks like a header; with no Bang after it the
    // definition ends with the selector.
    EXPECT_EQ(index[2].class_name, "a");
    EXPECT_EQ(index[2].selector, "b");
    EXPECT_EQ(index[2].definition_span.end, text.size());
}

TEST(LspIndex, ExactSelectorBeatsContainingOne) {
    // "at:" is also a part of "at:put:", which comes first in the index, yet the exact match in B
    // must win. "foo:" has no exact match and falls back to "foo:bar:".
    const auto index = build_method_def_index(lex("A >> at: i put: v ^ v!\nB >> at: i ^ i!\nC >> foo: a bar: b ^ a!"));
    ASSERT_EQ(find_matching_record(index, "at:")->class_name, "B");
    ASSERT_EQ(find_matching_record(index, "foo:")->selector, "foo:bar:");
    EXPECT_EQ(find_matching_record(index, "zork"), nullptr);
}

// The spans of the uses of `selector` in `text`, as the texts they cover,
// declarations marked with a leading '*'.
std::vector<std::string> uses(const std::string& text, const std::string& selector) {
    std::vector<std::string> out;
    for (const SelectorUse& u : find_selector_uses(lex(text), selector)) {
        // The start offset tells equal texts apart: "*99:at:" is a declaration whose "at:" begins
        // at byte 99.
        out.push_back((u.declaration ? "*" : "") + std::to_string(u.span.start) + ":" +
                      text.substr(u.span.start, u.span.end - u.span.start));
    }
    return out;
}

// A keyword counts only when its whole message has the selector sought. In the cascade, "at:" at
// 27 is a message of its own, while 34 and 40 together form "at:put:". Parentheses separate the
// inner message from the outer one, and the keywords inside the literal array are no uses.
TEST(LspIndex, KeywordUsesAreWholeMessages) {
    const std::string text =
        "d at: 1 put: 2. d at: 3. x at: 1; at: 2 put: (y at: 3). #(at: put:) size. "
        "q at: (r put: 1). Foo >> at: a put: b ^ a at: b!";
    EXPECT_EQ(uses(text, "at:put:"),
              (std::vector<std::string>{"2:at:", "8:put:", "34:at:", "40:put:", "*99:at:", "*105:put:"}));
    EXPECT_EQ(uses(text, "at:"), (std::vector<std::string>{"18:at:", "27:at:", "48:at:", "76:at:", "116:at:"}));
    EXPECT_EQ(uses(text, "put:"), (std::vector<std::string>{"83:put:"}));
}

TEST(LspIndex, UnaryUsesAreSendsAndDefinitions) {
    const std::string text =
        "| size | size := 3. x size. y size size. (z) size; size.\n"
        "Foo >> size ^ size!\nFoo >> grow: size ^ size + 1!\n[:size | size]";
    // The variable called size is left out wherever it is declared, assigned, read or used as a
    // parameter. In "y size size" both words are sends, at 30 and 35.
    std::vector<std::string> got = uses(text, "size");
    EXPECT_EQ(got, (std::vector<std::string>{"22:size", "30:size", "35:size", "45:size", "51:size", "*64:size"}));
}

TEST(LspIndex, MessageUnderTheCursor) {
    const std::string text = "r add: (b value: 1) with: 2. Foo >> at: i put: v ^ v!";
    EXPECT_EQ(message_selector_at(text, {0, 3}), "add:with:");
    EXPECT_EQ(message_selector_at(text, {0, 12}), "value:");
    // Column 22 lies in "with:", which is joined to "add:" across the parenthesised argument.
    EXPECT_EQ(message_selector_at(text, {0, 22}), "add:with:");
    EXPECT_EQ(message_selector_at(text, {0, 43}), "at:put:");  // a header
    EXPECT_EQ(message_selector_at(text, {0, 0}), std::nullopt);  // not a keyword
    // The cursor is on a keyword here, but the unclosed string keeps the text from lexing, so
    // there is no answer.
    EXPECT_EQ(message_selector_at("r add: 'open", {0, 3}), std::nullopt);
}

TEST(LspIndex, RenameRefusals) {
    struct Case {
        const char* selector;
        const char* new_name;
        bool ok;
    };
    // A new name must keep the kind of selector and its number of arguments: two keywords need two
    // keywords, each ending in a colon with no space between. Reserved words such as self are
    // refused too.
    const Case cases[] = {
        {"at:put:", "fetch:store:", true}, {"at:put:", "fetch:", false},
        {"at:put:", "fetch:store", false}, {"at:put:", "fetch: store:", false},
        {"at:put:", "a:b:c:", false},      {"at:put:", "", false},
        {"size", "count", true},           {"size", "count:", false},
        {"size", "self", false},           {"size", "2x", false},
        {"size", "a b", false},            {"+", "-", true},
        {"+", "<=", true},                 {"+", "foo", false},
        {"+", "|", false},
    };
    for (const Case& c : cases) {
        // An empty result means the rename is accepted, hence the negation.
        EXPECT_EQ(!rename_refusal(c.selector, c.new_name).has_value(), c.ok) << c.selector << " -> " << c.new_name;
    }
}

TEST(LspIndex, RenameReplacesKeywordPartsOneByOne) {
    const TextList texts{{"untitled:a", make_text("d at: 1 put: 2.\nd at: 3")}};
    const RenameEdits edits = rename_selector_in_documents(texts, "at:put:", "fetch:store:");
    ASSERT_EQ(edits.changes.size(), 1u);
    const auto& list = edits.changes[0].second;
    // Only the two parts of "at:put:" are edited; the lone "at:" on the second line is another
    // selector and stays.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].new_text, "fetch:");
    EXPECT_EQ(list[0].range, (Range{{0, 2}, {0, 5}}));
    EXPECT_EQ(list[1].new_text, "store:");
    EXPECT_EQ(list[1].range, (Range{{0, 8}, {0, 12}}));
}

TEST(LspCompletion, SnippetsAndPrefixes) {
    EXPECT_EQ(snippet_for_selector("at:put:").text, "at: ${1} put: ${2}");
    EXPECT_TRUE(snippet_for_selector("do:").snippet);
    EXPECT_EQ(snippet_for_selector("size").text, "size");
    EXPECT_FALSE(snippet_for_selector("+").snippet);
    // The colon belongs to the prefix, so a keyword message can be completed past its first part.
    EXPECT_EQ(typed_prefix("x at:pu", 7), "at:pu");
    EXPECT_EQ(typed_prefix("x ", 2), "");
    // The offset counts bytes, 5 for these four characters. The non-ASCII letter before the cursor
    // leaves no prefix, not even "caf".
    EXPECT_EQ(typed_prefix("caf\xC3\xA9", 5), "");
    EXPECT_EQ(default_completion_items().size(), 42u);
}

TEST(LspCompletion, ClassOnlyAfterACapital) {
    const SharedText doc = make_text("Observer new. obj := 1.\nOb");
    const TextList texts{{"untitled:a", doc}, {"file:///w/b.st", make_text("Obscure >> x ^ 1!")}};
    std::vector<std::string> labels;
    // The whole list is compared, so order matters as well. The lowercase obj in the same document
    // must not match "Ob".
    for (const CompletionItem& item : completion_items(doc, {1, 2}, texts)) labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Object", "Ob", "Obscure", "Observer"}));
    labels.clear();
    // The lowercase prefix brings up no class names, and obj is listed once although both the
    // edited text and texts contain it.
    for (const CompletionItem& item : completion_items(make_text("obj"), {0, 3}, texts)) labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"obj"}));
}

}  // namespace
}  // namespace morlix::lsp
