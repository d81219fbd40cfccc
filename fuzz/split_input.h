// How fuzz_expand and make_wire_seed read one test case: the attribute's
// argument text, a NUL byte, then the item text. Without a NUL the whole
// input is the item and the attribute has no arguments.
#ifndef FERROW_FUZZ_SPLIT_INPUT_H
#define FERROW_FUZZ_SPLIT_INPUT_H

#include <string_view>
#include <utility>

namespace ferrow::fuzz {

inline std::pair<std::string_view, std::string_view> split_input(
    std::string_view data) {
  size_t nul = data.find('\0');
  if (nul == std::string_view::npos) return {std::string_view(), data};
  return {data.substr(0, nul), data.substr(nul + 1)};
}

}  // namespace ferrow::fuzz

#endif  // FERROW_FUZZ_SPLIT_INPUT_H
