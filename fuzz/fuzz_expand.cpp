// Arbitrary text through the whole macro: the attribute's argument text and
// the item text (see split_input.h) are lexed (a case that does not lex is
// skipped), encoded and decoded as the bridge would hand them over, and
// expanded. The expansion must be a well-formed stream that the wire can
// carry back to the bridge unchanged, and it must be compiler-error tokens
// or name the item's function. Sent with its body one level deep, as the
// bridge first sends it, the item must expand to the same tokens, or the
// core must ask for the whole input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "abi/wire.h"
#include "ferrow_core.h"
#include "instrument/instrument.h"
#include "split_input.h"
#include "syntax/lexer.h"
#include "syntax/token.h"

namespace {

[[noreturn]] void fail(const char* what, const ferrow::TokenStream& out) {
  std::fprintf(stderr, "fuzz_expand: %s\n", what);
  std::string text = ferrow::to_text(out);
  if (text.size() > 4000) text.resize(4000);
  std::fprintf(stderr, "expansion: %s\n", text.c_str());
  std::abort();
}

// The name after the first top-level `fn` that is followed by an
// identifier, when there is one.
std::optional<std::string_view> fn_name(const ferrow::TokenStream& item) {
  for (size_t i = 0; i < item.size(); i = item.tree_end(i)) {
    if (item[i].is_ident("fn") && i + 1 < item.size() &&
        item[i + 1].is_ident()) {
      return item[i + 1].text;
    }
  }
  return std::nullopt;
}

bool has_ident(const ferrow::TokenStream& ts, std::string_view text) {
  for (const ferrow::Token& t : ts.tokens()) {
    if (t.is_ident() && t.text == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [attr_text, item_text] = ferrow::fuzz::split_input(
      std::string_view(reinterpret_cast<const char*>(data), size));
  ferrow::TokenStream args;
  ferrow::TokenStream item;
  if (ferrow::lex(attr_text, args, nullptr, {.file_start = false})) return 0;
  if (ferrow::lex(item_text, item, nullptr, {.file_start = false})) return 0;

  // The streams as the core receives them from the bridge: origins set.
  std::vector<uint8_t> in_buffer;
  if (ferrow::wire::encode_input(args, item, 1, 0, in_buffer)) {
    fail("a lexed stream does not encode", item);
  }
  ferrow::wire::Input in;
  if (ferrow::wire::decode_input(in_buffer, in)) {
    fail("an encoded input does not decode", item);
  }

  ferrow::TokenStream out = ferrow::instrument(in.args, in.item);
  if (!out.well_formed()) fail("expansion not well formed", out);
  if (!has_ident(out, "compile_error")) {
    std::optional<std::string_view> name = fn_name(in.item);
    if (!name) fail("no error, yet the item has no `fn NAME`", out);
    if (!has_ident(out, *name)) fail("expansion lost the function name", out);
  }

  std::vector<uint8_t> out_buffer;
  if (auto e = ferrow::wire::encode_output(out, in, out_buffer)) {
    std::fprintf(stderr, "encode_output: %s\n", e->message.c_str());
    fail("expansion the wire cannot carry", out);
  }
  ferrow::TokenStream back;
  if (auto e = ferrow::wire::decode_output(out_buffer, in, back)) {
    std::fprintf(stderr, "decode_output: %s\n", e->message.c_str());
    fail("encoded expansion does not decode", out);
  }
  if (!ferrow::same_tokens(out, 0, out.size(), back, 0, back.size())) {
    fail("expansion changed on its way through the wire", out);
  }

  ferrow::TokenStream shallow;
  std::string message;
  int32_t status =
      ferrow::wire::expand_through_wire(args, item, true, shallow, message);
  if (status == FERROW_OK) {
    if (!ferrow::same_tokens(shallow, 0, shallow.size(), out, 0, out.size())) {
      fail("the expansion differs with the body one level deep", shallow);
    }
  } else if (status != FERROW_NEED_FULL_INPUT) {
    std::fprintf(stderr, "%s\n", message.c_str());
    fail("the expansion failed with the body one level deep", out);
  }
  return 0;
}
