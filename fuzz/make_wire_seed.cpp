// Reads one fuzz_expand case (split_input.h) and writes it as a wire input
// buffer, for the fuzz_decode corpus. Usage: make_wire_seed IN OUT. Exits 1
// when the case does not lex or encode.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abi/wire.h"
#include "split_input.h"
#include "syntax/lexer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_wire_seed IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  auto [attr_text, item_text] = ferrow::fuzz::split_input(data);
  // Real span handles, so that the fuzzer sees handles other than 0.
  ferrow::TokenStream args, item;
  ferrow::SourceMap map(data);
  if (ferrow::lex(attr_text, args, &map, {.file_start = false})) return 1;
  if (ferrow::lex(item_text, item, &map, {.file_start = false})) return 1;
  std::vector<uint8_t> buffer;
  if (ferrow::wire::encode_input(args, item, static_cast<uint32_t>(map.size()),
                                 0, buffer)) {
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(buffer.data()),
            static_cast<std::streamsize>(buffer.size()));
  return out ? 0 : 1;
}
