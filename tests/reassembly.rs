//! Functions that `#[instrument]` re-emits keep compiling and keep their
//! results: generics and where clauses, `impl Trait` returns, qualifiers
//! and ABIs, every receiver form, inner attributes, `async fn`, functions
//! that never return, and raw names.

// The signatures are written the way they are on purpose: bounds both inline
// and in a where clause, `self: &Self`.
#![allow(
    unknown_lints,
    clippy::multiple_bound_locations,
    clippy::needless_arbitrary_self_type
)]

use std::fmt::{Debug, Display};
use std::pin::Pin;
use std::rc::Rc;
use std::sync::Arc;

use ferrow::testing::{block_on, capture, capture_value};
use ferrow_instrument::instrument;

#[instrument]
fn largest<'a, T: PartialOrd + Debug, const N: usize>(items: &'a [T; N]) -> Option<&'a T>
where
    T: Copy,
{
    let mut best: Option<&'a T> = None;
    for item in items {
        if best.map_or(true, |b| item > b) {
            best = Some(item);
        }
    }
    best
}

#[instrument(ret)]
fn evens(limit: u8) -> impl Iterator<Item = u8> + Clone {
    (0..limit).filter(|n| n % 2 == 0)
}

#[instrument]
fn nested_impls(flag: bool) -> Result<impl Display, Box<impl Debug>> {
    if flag {
        Ok(7)
    } else {
        Err(Box::new("no"))
    }
}

#[instrument]
fn pair<'a>(s: &'a str) -> (impl Display + 'a, &'a impl Debug) {
    (s, &42u8)
}

#[instrument(err)]
fn checked(v: u8) -> Result<u8, String> {
    v.checked_mul(2).ok_or_else(|| format!("{} overflows", v))
}

#[instrument]
pub(crate) unsafe extern "C" fn raw_sum(a: i32, b: i32) -> i32 {
    a + b
}

#[instrument]
extern "C" fn c_abi(x: u32) -> u32 {
    x + 1
}

#[instrument]
fn r#match(r#in: u8) -> u8 {
    r#in + 1
}

#[instrument]
fn unit_with_trailing_comma(a: u8, b: u8) {
    let _ = a + b;
}

#[test]
fn signatures_survive_and_results_are_kept() {
    assert_eq!(largest(&[3, 9, 4]), Some(&9));
    assert_eq!(largest::<u8, 0>(&[]), None);
    let (v, lines): (Vec<u8>, _) = capture_value(|| evens(7).collect());
    assert_eq!(v, [0, 2, 4, 6]);
    assert!(lines[0].starts_with("new 1 INFO evens "), "{:?}", lines);
    assert_eq!(
        nested_impls(true).map(|d| d.to_string()).ok(),
        Some("7".to_string())
    );
    assert_eq!(format!("{:?}", nested_impls(false).err()), "Some(\"no\")");
    let (d, r) = pair("hi");
    assert_eq!(
        (d.to_string(), format!("{:?}", r)),
        ("hi".to_string(), "42".to_string())
    );
    assert_eq!(checked(4), Ok(8));
    assert_eq!(checked(200), Err("200 overflows".to_string()));
    assert_eq!(unsafe { raw_sum(2, 3) }, 5);
    let f: extern "C" fn(u32) -> u32 = c_abi;
    assert_eq!(f(1), 2);
    assert_eq!(r#match(1), 2);
    unit_with_trailing_comma(1, 2);
}

#[test]
fn raw_names_name_the_span_as_written() {
    let lines = capture(|| r#match(4));
    assert!(lines[0].starts_with("new 1 INFO r#match "), "{:?}", lines);
}

#[derive(Debug, Clone)]
pub struct Counter {
    n: u32,
}

impl Counter {
    #[instrument]
    fn by_value(self) -> u32 {
        self.n
    }

    #[instrument]
    fn by_mut_value(mut self) -> u32 {
        self.n += 1;
        self.n
    }

    #[instrument]
    fn by_ref(&self) -> u32 {
        self.n
    }

    #[instrument]
    fn by_ref_lifetime<'a>(&'a self) -> &'a u32 {
        &self.n
    }

    #[instrument]
    fn by_mut(&mut self) -> u32 {
        self.n += 10;
        self.n
    }

    #[instrument]
    fn typed_ref(self: &Self) -> u32 {
        self.n
    }

    #[instrument]
    fn boxed(self: Box<Self>) -> u32 {
        self.n
    }

    #[instrument]
    fn shared(self: Rc<Self>) -> u32 {
        self.n
    }

    #[instrument]
    fn atomic(self: Arc<Self>) -> u32 {
        self.n
    }

    #[instrument]
    fn pinned(self: Pin<&mut Self>) -> u32 {
        self.n
    }

    #[instrument(skip(self))]
    fn generic_method<T: Into<u32> + Debug>(&self, t: T) -> u32
    where
        T: Copy,
    {
        self.n + t.into()
    }

    #[instrument]
    async fn by_ref_async(&self, add: u32) -> u32 {
        self.n + add
    }
}

#[test]
fn every_receiver_form() {
    let c = Counter { n: 1 };
    assert_eq!(c.clone().by_value(), 1);
    assert_eq!(c.clone().by_mut_value(), 2);
    assert_eq!(c.by_ref(), 1);
    assert_eq!(*c.by_ref_lifetime(), 1);
    let mut m = c.clone();
    assert_eq!(m.by_mut(), 11);
    assert_eq!(c.typed_ref(), 1);
    assert_eq!(Box::new(c.clone()).boxed(), 1);
    assert_eq!(Rc::new(c.clone()).shared(), 1);
    assert_eq!(Arc::new(c.clone()).atomic(), 1);
    let mut p = c.clone();
    assert_eq!(Pin::new(&mut p).pinned(), 1);
    assert_eq!(c.generic_method(2u8), 3);
    assert_eq!(block_on(c.by_ref_async(5)), 6);
    let lines = capture(|| c.by_ref());
    assert_eq!(
        lines[0],
        "new 1 INFO by_ref target=reassembly parent=root self=Counter { n: 1 }"
    );
}

pub trait Shape {
    fn area(&self) -> u32;
    fn scaled(&self, k: u32) -> u32 {
        self.area() * k
    }
}

#[derive(Debug)]
pub struct Square(u32);

impl Shape for Square {
    #[instrument]
    fn area(&self) -> u32 {
        self.0 * self.0
    }
}

pub trait Defaulted {
    #[instrument(skip(self))]
    fn twice(&self, x: u32) -> u32 {
        x * 2
    }
}

impl Defaulted for Square {}

#[test]
fn trait_impls_and_default_methods() {
    assert_eq!(Square(3).area(), 9);
    assert_eq!(Square(3).scaled(2), 18);
    let (v, lines) = capture_value(|| Square(0).twice(4));
    assert_eq!(v, 8);
    assert_eq!(
        lines[0],
        "new 1 INFO twice target=reassembly parent=root x=4"
    );
}

// The inner attribute must still apply to the whole body, where it lifts
// the outer `deny`: dropped or misplaced, the body would not compile.
#[deny(unreachable_code)]
#[instrument]
fn inner_allow(stop: bool) -> u8 {
    #![allow(unreachable_code)]
    if stop {
        return 1;
    }
    return 2;
    #[allow(dead_code)]
    3
}

#[test]
fn inner_attributes_stay_on_the_body() {
    assert_eq!(inner_allow(true), 1);
    assert_eq!(inner_allow(false), 2);
}

#[instrument]
async fn add_later(a: u8, b: u8) -> u8 {
    a + b
}

#[instrument(err, ret)]
async fn parse_later(s: &str) -> Result<u8, std::num::ParseIntError> {
    s.parse()
}

#[instrument]
async fn borrows<'a>(s: &'a str) -> impl Display + 'a {
    s
}

#[test]
fn async_functions() {
    assert_eq!(block_on(add_later(2, 3)), 5);
    assert_eq!(block_on(parse_later("7")), Ok(7));
    assert!(block_on(parse_later("x")).is_err());
    assert_eq!(block_on(borrows("yo")).to_string(), "yo");
}

#[instrument]
fn diverge(msg: &str) -> ! {
    panic!("diverged: {}", msg)
}

#[instrument(ret)]
fn diverge_ret(code: u8) -> ! {
    panic!("code {}", code)
}

#[instrument]
fn diverge_loop(limit: u32) -> ! {
    let mut i = 0;
    loop {
        i += 1;
        if i == limit {
            panic!("stopped at {}", i);
        }
    }
}

fn panic_text(f: impl FnOnce() + std::panic::UnwindSafe) -> String {
    let err = std::panic::catch_unwind(f).unwrap_err();
    err.downcast_ref::<String>().cloned().unwrap_or_default()
}

// Functions returning `!`, with the span and with a ret event: they compile
// on stable (no `!` as a let type) and still never return.
#[test]
fn never_returning_functions() {
    assert_eq!(panic_text(|| diverge("x")), "diverged: x");
    assert_eq!(panic_text(|| diverge_ret(3)), "code 3");
    assert_eq!(panic_text(|| diverge_loop(4)), "stopped at 4");
}
