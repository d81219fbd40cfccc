// The macro's entry as the rest of the core sees it: two token streams in
// (the attribute's arguments and the annotated item), one stream out. Pure:
// nothing survives between two calls, and every failure comes back as
// compiler-error tokens.
#ifndef FERROW_SRC_INSTRUMENT_H
#define FERROW_SRC_INSTRUMENT_H

#include "syntax/token.h"

namespace ferrow {

TokenStream instrument(const TokenStream& args, const TokenStream& item);

}  // namespace ferrow

#endif  // FERROW_SRC_INSTRUMENT_H
