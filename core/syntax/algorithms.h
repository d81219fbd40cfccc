// The few standard algorithms the core uses, written out: in C++20
// <algorithm> brings the ranges algorithms along, which every unit of the
// macro's build would parse for a binary search and a reversal
// (docs/build.md).
#ifndef FERROW_SYNTAX_ALGORITHMS_H
#define FERROW_SYNTAX_ALGORITHMS_H

#include <utility>

namespace ferrow {

// The first position in sorted [first, last) at which `before(element,
// value)` is false (std::lower_bound with a comparison). Random-access
// iterators: the core searches vectors and arrays only.
template <typename It, typename T, typename Before>
It first_not_before(It first, It last, const T& value, Before before) {
  auto count = last - first;
  while (count > 0) {
    auto half = count / 2;
    It middle = first + half;
    if (before(*middle, value)) {
      first = middle + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

// The first element of sorted [first, last) not less than `value`.
template <typename It, typename T>
It first_not_less(It first, It last, const T& value) {
  return first_not_before(first, last, value,
                          [](const auto& e, const T& v) { return e < v; });
}

// The first element of sorted [first, last) greater than `value`.
template <typename It, typename T>
It first_greater(It first, It last, const T& value) {
  return first_not_before(first, last, value,
                          [](const auto& e, const T& v) { return !(v < e); });
}

// Whether sorted [first, last) holds an element equal to `value`.
template <typename It, typename T>
bool sorted_contains(It first, It last, const T& value) {
  It at = first_not_less(first, last, value);
  return at != last && !(value < *at);
}

// std::min and std::max of two values.
template <typename T>
constexpr T smaller(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
constexpr T larger(T a, T b) {
  return a < b ? b : a;
}

// Reverses [first, last) in place.
template <typename It>
void reverse_range(It first, It last) {
  while (first != last && first != --last) {
    using std::swap;
    swap(*first, *last);
    ++first;
  }
}

}  // namespace ferrow

#endif  // FERROW_SYNTAX_ALGORITHMS_H
