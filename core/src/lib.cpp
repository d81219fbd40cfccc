#include "src/instrument.h"

namespace ferrow {

// Identity for now: the item goes back unchanged.
TokenStream instrument(const TokenStream& args, const TokenStream& item) {
  (void)args;
  return item;
}

}  // namespace ferrow
