// The route report of one expansion (ExpandTrace): which route was taken
// and, on the precise route, which step of the async-wrapper detection
// declined the function. ferrow-expand --verbose prints these.
#include <gtest/gtest.h>

#include <string>

#include "expand_test_util.h"
#include "instrument/instrument.h"

namespace ferrow {
namespace {

using testing::Sources;

struct Case {
  const char* item;
  ExpandRoute route;
  const char* declined;  // the expected reason; "" when none is given
};

TEST(RouteTrace, AsyncWrapperDetectionSaysWhichStepDeclined) {
  const Case cases[] = {
      {"fn f(x: u8) -> u8 { x }", ExpandRoute::Precise,
       "the last expression statement is neither an async block nor a call"},
      {"fn f(x: u8) -> u8 { x.clone() }", ExpandRoute::Precise,
       "the last expression statement is neither an async block nor a call"},
      {"fn f() { let x = 1; }", ExpandRoute::Precise,
       "the body has no expression statement"},
      {"fn f() {}", ExpandRoute::Precise,
       "the body has no expression statement"},
      {"async fn f() { async {}.await }", ExpandRoute::Precise,
       "the function is `async`"},
      {"fn f() -> Box<u8> { Box::new(1) }", ExpandRoute::Precise,
       "the last call is not `Box::pin`, it calls `Box::new`"},
      {"fn f() -> u8 { (g)() }", ExpandRoute::Precise,
       "the last call's callee is not a path"},
      {"fn f() -> P { Box::pin() }", ExpandRoute::Precise,
       "`Box::pin` has no argument"},
      {"fn f() -> P { Box::pin(fut) }", ExpandRoute::Precise,
       "the argument of `Box::pin` is neither an async block nor a call"},
      {"fn f() -> P { Box::pin((g)()) }", ExpandRoute::Precise,
       "the callee inside `Box::pin` is not a path"},
      {"fn f() -> P { Box::pin(inner()) }", ExpandRoute::Precise,
       "no nested `async fn inner` in the body"},
      // A nested function of that name that is not `async` does not count.
      {"fn f() -> P { fn inner() {} Box::pin(inner()) }", ExpandRoute::Precise,
       "no nested `async fn inner` in the body"},
      // Recognised wrappers, and routes that never ask.
      {"fn f() -> P { Box::pin(async move { 1 }) }", ExpandRoute::AsyncWrapper,
       ""},
      {"fn f() -> P { async fn inner() {} Box::pin(inner()) }",
       ExpandRoute::AsyncWrapper, ""},
      {"fn f() -> impl Future { async move {} }", ExpandRoute::AsyncWrapper,
       ""},
      {"const fn f() {}", ExpandRoute::ConstFn, ""},
      {"fn f() { let = ; }", ExpandRoute::Speculative, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    ExpandTrace trace;
    instrument(TokenStream(), sources.lex_spanned(c.item), &trace);
    EXPECT_EQ(trace.route, c.route) << route_name(trace.route);
    EXPECT_EQ(trace.async_declined, c.declined);
    EXPECT_EQ(trace.precise_error.messages.empty(),
              c.route != ExpandRoute::Speculative);
  }
}

}  // namespace
}  // namespace ferrow
