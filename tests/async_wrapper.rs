//! Functions shaped like the output of async-wrapper macros: a plain
//! function that returns a boxed future made from an `async` block, or
//! that boxes the future of a nested `async fn`. The span belongs to the
//! future: nothing is recorded until it is polled.

use std::future::Future;
use std::pin::Pin;

use ferrow::testing::{block_on, capture, capture_value};
use ferrow_instrument::instrument;

type BoxFuture<'a, T> = Pin<Box<dyn Future<Output = T> + Send + 'a>>;

#[instrument]
fn boxed(x: u8) -> BoxFuture<'static, u8> {
    Box::pin(async move { x + 1 })
}

#[instrument(ret)]
fn bare(x: u8) -> impl Future<Output = u8> {
    let doubled = x * 2;
    async move { doubled + 1 }
}

#[instrument(err)]
fn boxed_err(ok: bool) -> BoxFuture<'static, Result<u8, String>> {
    Box::pin(async move {
        if ok {
            Ok(1)
        } else {
            Err("bad".to_string())
        }
    })
}

// The body's inner attribute stays at the head of the wrapper's body,
// where it lifts the outer `deny`.
#[deny(unused_variables)]
#[instrument]
fn boxed_inner_attr(x: u8) -> BoxFuture<'static, u8> {
    #![allow(unused_variables)]
    let unused = 1;
    Box::pin(async move { x })
}

#[test]
fn async_blocks_are_instrumented_when_polled() {
    assert_eq!(block_on(boxed_inner_attr(4)), 4);

    // Making the future records nothing.
    let lines = capture(|| drop(boxed(1)));
    assert!(lines.is_empty(), "{:?}", lines);

    let (v, lines) = capture_value(|| block_on(boxed(1)));
    assert_eq!(v, 2);
    assert_eq!(
        lines[0],
        "new 1 INFO boxed target=async_wrapper parent=root x=1"
    );
    assert_eq!(lines.last().map(String::as_str), Some("close 1"));

    let (v, lines) = capture_value(|| block_on(bare(3)));
    assert_eq!(v, 7);
    assert_eq!(
        lines[0],
        "new 1 INFO bare target=async_wrapper parent=root x=3"
    );
    assert!(
        lines
            .iter()
            .any(|l| l.starts_with("event INFO ") && l.ends_with("return=7")),
        "{:?}",
        lines
    );

    let (v, lines) = capture_value(|| block_on(boxed_err(false)));
    assert_eq!(v, Err("bad".to_string()));
    assert!(
        lines
            .iter()
            .any(|l| l.starts_with("event ERROR ") && l.ends_with("error=bad")),
        "{:?}",
        lines
    );
}

#[derive(Debug)]
pub struct Service {
    id: u32,
    label: &'static str,
}

impl Service {
    // As such macros write it: the body moves into a nested `async fn`
    // whose receiver is `_self`.
    #[instrument(skip(self), fields(id = self.id))]
    fn call(&self, n: u32) -> BoxFuture<'_, u32> {
        async fn run(_self: &Service, n: u32) -> u32 {
            _self.id * 100 + n
        }
        Box::pin(run(self, n))
    }

    #[instrument(fields(label = self.label))]
    fn describe(&self) -> BoxFuture<'_, String> {
        async fn run(_self: &Service) -> String {
            format!("{}#{}", _self.label, _self.id)
        }
        Box::pin(run(self))
    }
}

#[test]
fn nested_async_fn_carries_the_span() {
    let svc = Service {
        id: 7,
        label: "main",
    };
    let lines = capture(|| drop(svc.call(2)));
    assert!(lines.is_empty(), "{:?}", lines);

    let (v, lines) = capture_value(|| block_on(svc.call(2)));
    assert_eq!(v, 702);
    // The span is named after the outer function; `self` is skipped and
    // the custom field reads the receiver through `_self`.
    assert_eq!(
        lines[0],
        "new 1 INFO call target=async_wrapper parent=root n=2 id=7"
    );

    let (v, lines) = capture_value(|| block_on(svc.describe()));
    assert_eq!(v, "main#7");
    assert!(
        lines[0].starts_with("new 1 INFO describe target=async_wrapper parent=root "),
        "{:?}",
        lines
    );
    assert!(lines[0].ends_with(" label=main"), "{:?}", lines);
}
