//! Instrumented functions compile and behave as written: generics, methods,
//! trait impls, async fns, items made by macro_rules, every literal kind,
//! and macro hygiene.
//!
//! tests/rebuild.rs compiles this file again with the bridge's test hook
//! that rebuilds every output token from the wire, so the same checks
//! cover both ways back to rustc.

use std::fmt::Debug;
use std::future::Future;
use std::pin::Pin;
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

use ferrow_instrument::instrument;

#[cfg(ferrow_c_str)]
#[path = "round_trip/c_str.rs"]
mod c_str;

#[instrument]
fn add<T: std::ops::Add<Output = T> + Debug>(a: T, b: T) -> T {
    a + b
}

#[instrument]
fn longest<'a, S>(a: &'a S, b: &'a S) -> &'a S
where
    S: AsRef<str> + Debug + ?Sized,
{
    if a.as_ref().len() >= b.as_ref().len() {
        a
    } else {
        b
    }
}

#[instrument]
fn first_const<const N: usize>(values: [u8; N]) -> Option<u8> {
    values.first().copied()
}

#[instrument]
fn patterns((a, b): (u8, u8), [c, ..]: [u8; 2], mut d: u8) -> u8 {
    d += 1;
    a + b + c + d
}

#[derive(Debug)]
struct Counter {
    count: u32,
}

impl Counter {
    #[instrument]
    fn new() -> Self {
        Self { count: 0 }
    }

    #[instrument]
    fn bump(&mut self, by: u32) -> u32 {
        self.count += by;
        self.count
    }

    #[instrument]
    fn into_count(self) -> u32 {
        self.count
    }
}

trait Area {
    fn area(&self) -> f64;
}

#[derive(Debug)]
struct Square(f64);

impl Area for Square {
    #[instrument]
    fn area(&self) -> f64 {
        self.0 * self.0
    }
}

#[test]
fn functions_and_methods_behave_as_written() {
    assert_eq!(add(2, 3), 5);
    assert_eq!(add(0.5, 0.25), 0.75);
    assert_eq!(longest("ab", "abc"), "abc");
    assert_eq!(longest::<str>("xyz", "ab"), "xyz");
    assert_eq!(first_const([7, 8]), Some(7));
    assert_eq!(first_const([]), None);
    assert_eq!(patterns((1, 2), [3, 4], 5), 12);
    let mut c = Counter::new();
    assert_eq!(c.bump(2), 2);
    assert_eq!(c.bump(3), 5);
    assert_eq!(c.into_count(), 5);
    assert_eq!(Square(3.0).area(), 9.0);
}

/// Polls a future to completion on this thread.
fn block_on<F: Future>(future: F) -> F::Output {
    struct Noop;
    impl Wake for Noop {
        fn wake(self: Arc<Self>) {}
    }
    let waker = Waker::from(Arc::new(Noop));
    let mut cx = Context::from_waker(&waker);
    let mut future = Box::pin(future);
    loop {
        if let Poll::Ready(v) = future.as_mut().poll(&mut cx) {
            return v;
        }
    }
}

/// Pending once, then ready: makes an async fn suspend.
struct YieldOnce(bool);

impl Future for YieldOnce {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

#[instrument]
async fn double(x: u32) -> u32 {
    YieldOnce(false).await;
    x * 2
}

#[instrument]
async fn borrowing<'a>(items: &'a [u32], extra: &u32) -> u32 {
    let mut sum = *extra;
    for item in items {
        sum += double(*item).await;
    }
    sum
}

impl Counter {
    #[instrument]
    async fn bump_later(&mut self) -> u32 {
        YieldOnce(false).await;
        self.bump(10)
    }
}

#[test]
fn async_fns_behave_as_written() {
    assert_eq!(block_on(double(21)), 42);
    assert_eq!(block_on(borrowing(&[1, 2, 3], &100)), 112);
    let mut c = Counter::new();
    assert_eq!(block_on(c.bump_later()), 10);
}

// Each literal kind, written once: the macro defines an instrumented
// function and a plain one from the same tokens, which must agree.
macro_rules! twins {
    ($($instrumented:ident, $plain:ident: $ty:ty = $value:tt;)*) => {
        $(
            #[instrument]
            fn $instrumented() -> $ty {
                $value
            }
            fn $plain() -> $ty {
                $value
            }
        )*
        #[test]
        fn literals_survive_the_round_trip() {
            $(assert_eq!($instrumented(), $plain(), "{}", stringify!($value));)*
        }
    };
}

twins! {
    ints, ints_plain: (i32, u8, i64, u16, u32, u128, isize) =
        (-17, 0x1f_u8, 1_000i64, 0o17, 0b1010, 340282366920938463463374607431768211455u128, -0isize);
    floats, floats_plain: (f64, f32, f64, f64) = (1e3, 2.5f32, 3.0_f64, 6.02E+23);
    chars, chars_plain: (char, char, char, char, char) = ('x', '\'', '\u{1F980}', '\n', 'é');
    bytes, bytes_plain: (u8, u8, u8, u8) = (b'a', b'\n', b'\'', b'\x7f');
    strings, strings_plain: (&'static str, &'static str, &'static str) =
        ("tab\tquote\"", "multi\
         line", "unicode: \u{e9} é");
    raw_strings, raw_strings_plain: (&'static str, &'static str, &'static str) =
        (r"raw\n", r#"with "quotes""#, r##"two "# hashes"##);
    byte_strings, byte_strings_plain: (&'static [u8], &'static [u8], &'static [u8; 3]) =
        (b"bytes\x00\xff", br#"raw "bytes""#, b"abc");
}

// `$t:ty` and `$e:expr` fragments reach the macro as invisible groups.
macro_rules! typed_fn {
    ($name:ident($arg:ident: $t:ty) -> $r:ty { $e:expr }) => {
        #[instrument]
        fn $name($arg: $t) -> $r {
            $e
        }
    };
}

typed_fn!(halve(n: Option<u32>) -> u32 { n.unwrap_or(0) / 2 });
typed_fn!(wrap(v: Vec<&'static str>) -> usize { v.len() * 2 + 1 });

// The macro's `x` and the caller's `x` are different variables; were spans
// (and so hygiene) lost on the way, the macro's would shadow the caller's.
macro_rules! hygienic {
    ($name:ident, $x:ident) => {
        #[instrument]
        fn $name($x: i32) -> i32 {
            let x = 1000;
            $x + x
        }
    };
}

hygienic!(shadow_free, x);

#[test]
fn macro_items_and_hygiene() {
    assert_eq!(halve(Some(9)), 4);
    assert_eq!(halve(None), 0);
    assert_eq!(wrap(vec!["a", "b"]), 5);
    assert_eq!(shadow_free(1), 1001);
}

// Deeply nested token trees in a body pass through whole.
macro_rules! ignore {
    ($($t:tt)*) => {
        0
    };
}

#[instrument]
fn nested() -> u32 {
    let deep = ignore!((1));
    deep + 1
}

#[test]
fn nested_groups() {
    assert_eq!(nested(), 1);
}
