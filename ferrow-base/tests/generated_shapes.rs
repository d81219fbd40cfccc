//! Hand-written copies of the code `#[instrument]` generates, checked
//! through the capture. This is the contract between `ferrow` and the
//! attribute: if a shape here stops compiling or recording as asserted, the
//! attribute's output breaks with it.

use std::future::Future;
use std::num::{NonZeroU32, Wrapping};
use std::pin::Pin;

use ferrow::testing::{block_on, capture, capture_at, capture_value};
use ferrow::Level;

// NoWake is for the tests that poll by hand.
#[allow(dead_code)]
#[path = "support/polling.rs"]
mod polling;
use polling::Yield;

/// `#[instrument(err)] fn parse(text: &str) -> Result<u32, String>`
fn parse(text: &str) -> Result<u32, String> {
    let __ferrow_attr_span;
    let __ferrow_attr_guard;
    if ferrow::level_enabled!(ferrow::Level::INFO)
        || ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false})
    {
        __ferrow_attr_span =
            ferrow::span!(target: module_path!(), ferrow::Level::INFO, "parse", text = text,);
        __ferrow_attr_guard = __ferrow_attr_span.enter();
    }
    #[allow(clippy::redundant_closure_call)]
    match (move || {
        ferrow::event!(target: module_path!(), ferrow::Level::DEBUG, len = text.len());
        text.parse::<u32>().map_err(|e| e.to_string())
    })() {
        #[allow(clippy::unit_arg)]
        Ok(x) => Ok(x),
        Err(e) => {
            ferrow::event!(target: module_path!(), ferrow::Level::ERROR, error = %e);
            Err(e)
        }
    }
}

#[test]
fn ordinary_form_with_err() {
    let (ok, lines) = capture_value(|| parse("42"));
    assert_eq!(ok, Ok(42));
    assert_eq!(
        lines,
        [
            "new 1 INFO parse target=generated_shapes parent=root text=42",
            "enter 1",
            "event DEBUG target=generated_shapes parent=1 len=2",
            "exit 1",
            "close 1",
        ]
    );

    let (err, lines) = capture_value(|| parse("x"));
    assert!(err.is_err());
    assert_eq!(
        lines[3],
        "event ERROR target=generated_shapes parent=1 error=invalid digit found in string"
    );
    assert_eq!(lines[4..], ["exit 1", "close 1"]);
}

#[test]
fn ordinary_form_below_the_filter_still_reports_errors() {
    let lines = capture_at(Level::ERROR, || parse("-1"));
    assert_eq!(
        lines,
        ["event ERROR target=generated_shapes parent=root error=invalid digit found in string"]
    );
    assert_eq!(parse("7"), Ok(7), "works with no collector at all");
}

#[derive(Debug)]
struct Cart {
    items: Vec<&'static str>,
}

impl Cart {
    /// `#[instrument(name = "checkout", target = "shop", skip(coupon),
    /// fields(user.id = %user, total = 0, state = ferrow::field::Empty), ret)]`
    fn checkout(&self, user: u64, coupon: &str) -> usize {
        let __ferrow_attr_span;
        let __ferrow_attr_guard;
        if ferrow::level_enabled!(ferrow::Level::INFO)
            || ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false})
        {
            __ferrow_attr_span = ferrow::span!(
                target: "shop",
                parent: None,
                ferrow::Level::INFO,
                "checkout",
                self = ferrow::field::debug(&self),
                user.id = % user,
                total = 0,
                state = ferrow::field::Empty,
            );
            __ferrow_attr_guard = __ferrow_attr_span.enter();
        }
        #[allow(clippy::redundant_closure_call)]
        let x = (move || {
            ferrow::Span::current().record("state", coupon);
            self.items.len()
        })();
        ferrow::event!(target: module_path!(), ferrow::Level::INFO, return = ?x);
        x
    }
}

#[test]
fn method_form_with_custom_fields_and_ret() {
    let cart = Cart {
        items: vec!["tea", "cup"],
    };
    let (n, lines) = capture_value(|| cart.checkout(7, "SPRING"));
    assert_eq!(n, 2);
    assert_eq!(
        lines,
        [
            r#"new 1 INFO checkout target=shop parent=root self=Cart { items: ["tea", "cup"] } user.id=7 total=0"#,
            "enter 1",
            "record 1 state=SPRING",
            "event INFO target=generated_shapes parent=1 return=2",
            "exit 1",
            "close 1",
        ]
    );
}

/// Plain values of every kind the attribute records without a wrapper,
/// including references and keyword names.
#[allow(clippy::too_many_arguments)]
fn values(
    r#type: &str,
    owned: String,
    twice: &&String,
    counter: &mut u64,
    big: i128,
    ratio: f64,
    nz: NonZeroU32,
    wrapped: Wrapping<u8>,
) {
    let __ferrow_attr_span;
    let __ferrow_attr_guard;
    if ferrow::level_enabled!(ferrow::Level::TRACE)
        || ferrow::if_log_enabled!(ferrow::Level::TRACE, {true} else {false})
    {
        __ferrow_attr_span = ferrow::span!(
            target: module_path!(),
            ferrow::Level::TRACE,
            "values",
            r#type = r#type,
            owned = owned,
            twice = twice,
            counter = counter,
            big = big,
            ratio = ratio,
            nz = nz,
            wrapped = wrapped,
            flag = true,
            letter = 'q',
            ? owned,
            % twice
        );
        __ferrow_attr_guard = __ferrow_attr_span.enter();
    }
    *counter += 1;
}

#[test]
fn plain_values_and_references() {
    let mut counter = 9;
    let s = String::from("s p");
    let lines = capture(|| {
        values(
            "t",
            "o".to_string(),
            &&s,
            &mut counter,
            -170141183460469231731687303715884105728,
            2.0,
            NonZeroU32::new(3).unwrap(),
            Wrapping(255),
        )
    });
    assert_eq!(
        lines[0],
        "new 1 TRACE values target=generated_shapes parent=root type=t owned=o twice=s p \
         counter=9 big=-170141183460469231731687303715884105728 ratio=2 nz=3 wrapped=255 \
         flag=true letter=q owned=\"o\" twice=s p"
    );
    assert_eq!(counter, 10);
}

struct Store;

impl Store {
    /// `#[instrument(level = "debug", skip(self))] async fn fetch(&self, key: u32) -> u32`
    async fn fetch(&self, key: u32) -> u32 {
        let __ferrow_attr_span =
            ferrow::span!(target: module_path!(), ferrow::Level::DEBUG, "fetch", key = key,);
        let __ferrow_instrument_future = async move {
            Yield(false).await;
            ferrow::event!(target: module_path!(), ferrow::Level::DEBUG, "fetched {}", key);
            key * 2
        };
        if !__ferrow_attr_span.is_disabled() {
            ferrow::Instrument::instrument(__ferrow_instrument_future, __ferrow_attr_span).await
        } else {
            __ferrow_instrument_future.await
        }
    }

    /// The async-wrapper style: a plain fn returning a boxed `Send` future.
    fn fetch_boxed(&self, key: u32) -> Pin<Box<dyn Future<Output = u32> + Send + '_>> {
        Box::pin(async move {
            let __ferrow_attr_span =
                ferrow::span!(target: module_path!(), ferrow::Level::INFO, "fetch_boxed", key);
            let __ferrow_instrument_future = async move { key + 1 };
            if !__ferrow_attr_span.is_disabled() {
                ferrow::Instrument::instrument(__ferrow_instrument_future, __ferrow_attr_span).await
            } else {
                __ferrow_instrument_future.await
            }
        })
    }
}

#[test]
fn async_form_enters_on_every_poll() {
    let store = Store;
    let (n, lines) = capture_value(|| block_on(store.fetch(21)));
    assert_eq!(n, 42);
    assert_eq!(
        lines,
        [
            "new 1 DEBUG fetch target=generated_shapes parent=root key=21",
            "enter 1",
            "exit 1",
            "enter 1",
            "event DEBUG target=generated_shapes parent=1 message=fetched 21",
            "exit 1",
            "close 1",
        ]
    );

    let (n, lines) = ferrow::testing::capture_value_at(Level::INFO, || block_on(store.fetch(1)));
    assert_eq!(
        (n, lines.len()),
        (2, 0),
        "disabled span takes the plain path"
    );
}

#[test]
fn boxed_async_form_is_send() {
    fn assert_send<T: Send>(t: T) -> T {
        t
    }
    fn assert_send_sync<T: Send + Sync>() {}
    assert_send_sync::<ferrow::Span>();
    let store = Store;
    let (n, lines) = capture_value(|| block_on(assert_send(store.fetch_boxed(4))));
    assert_eq!(n, 5);
    assert_eq!(
        lines,
        [
            "new 1 INFO fetch_boxed target=generated_shapes parent=root key=4",
            "enter 1",
            "exit 1",
            "close 1",
        ]
    );
}

/// `#[instrument(follows_from = CAUSES)]` for several kinds of cause lists.
fn caused<I>(causes: I)
where
    I: IntoIterator,
    I::Item: ferrow::AsParent,
{
    let __ferrow_attr_span;
    let __ferrow_attr_guard;
    if ferrow::level_enabled!(ferrow::Level::INFO)
        || ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false})
    {
        __ferrow_attr_span = ferrow::span!(target: module_path!(), ferrow::Level::INFO, "caused");
        for cause in causes {
            __ferrow_attr_span.follows_from(cause);
        }
        __ferrow_attr_guard = __ferrow_attr_span.enter();
    }
}

#[test]
fn follows_from_loop() {
    let lines = capture(|| {
        let a = ferrow::info_span!("a");
        let b = ferrow::info_span!("b");
        caused([&a, &b]);
        caused(vec![a.id()]);
        caused(std::iter::empty::<Option<ferrow::Id>>());
        caused([ferrow::Span::none()]);
    });
    let follows: Vec<&str> = lines
        .iter()
        .map(String::as_str)
        .filter(|l| l.starts_with("follows"))
        .collect();
    assert_eq!(follows, ["follows 3 1", "follows 3 2", "follows 4 1"]);
    assert!(lines.contains(&"new 6 INFO caused target=generated_shapes parent=root".to_string()));
}

/// `#[instrument(level = Level::WARN)] fn plain(n: u32) -> u32`, the form
/// without events, with a level given as a path.
fn plain(n: u32) -> u32 {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __ferrow_attr_span;
        let __ferrow_attr_guard;
        if ferrow::level_enabled!(Level::WARN)
            || ferrow::if_log_enabled!(Level::WARN, {true} else {false})
        {
            __ferrow_attr_span =
                ferrow::span!(target: module_path!(), Level::WARN, "plain", n = n,);
            __ferrow_attr_guard = __ferrow_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)]
        {
            n + 1
        }
    }
}

/// `#[instrument(err(Debug), ret(Display))] fn both(s: &str) -> Result<u32, String>`
fn both(s: &str) -> Result<u32, String> {
    let __ferrow_attr_span;
    let __ferrow_attr_guard;
    if ferrow::level_enabled!(ferrow::Level::INFO)
        || ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false})
    {
        __ferrow_attr_span =
            ferrow::span!(target: module_path!(), ferrow::Level::INFO, "both", s = s,);
        __ferrow_attr_guard = __ferrow_attr_span.enter();
    }
    #[allow(clippy::redundant_closure_call)]
    match (move || s.parse::<u32>().map_err(|e| e.to_string()))() {
        #[allow(clippy::unit_arg)]
        Ok(x) => {
            ferrow::event!(target: module_path!(), ferrow::Level::INFO, return = %x);
            Ok(x)
        }
        Err(e) => {
            ferrow::event!(target: module_path!(), ferrow::Level::ERROR, error = ?e);
            Err(e)
        }
    }
}

#[test]
fn plain_and_combined_event_forms() {
    let (n, lines) = capture_value(|| plain(1));
    assert_eq!(n, 2);
    assert_eq!(
        lines,
        [
            "new 1 WARN plain target=generated_shapes parent=root n=1",
            "enter 1",
            "exit 1",
            "close 1",
        ]
    );

    for (input, event) in [
        ("5", "event INFO target=generated_shapes parent=1 return=5"),
        (
            "",
            r#"event ERROR target=generated_shapes parent=1 error="cannot parse integer from empty string""#,
        ),
    ] {
        let lines = capture(|| both(input));
        assert_eq!(lines[2], event, "{:?}", input);
        assert_eq!(lines.len(), 5, "{:?}", lines);
    }
}

/// `#[instrument(err, ret, follows_from = causes)] async fn settle(causes: Vec<Option<Id>>, ok: bool)`
async fn settle(causes: Vec<Option<ferrow::Id>>, ok: bool) -> Result<u8, String> {
    let __ferrow_attr_span = ferrow::span!(
        target: module_path!(),
        ferrow::Level::INFO,
        "settle",
        causes = ferrow::field::debug(&causes),
        ok = ok,
    );
    let __ferrow_instrument_future = async move {
        let __match_scrutinee = async move {
            Yield(false).await;
            if ok {
                Ok(1)
            } else {
                Err("declined".to_string())
            }
        }
        .await;
        match __match_scrutinee {
            #[allow(clippy::unit_arg)]
            Ok(x) => {
                ferrow::event!(target: module_path!(), ferrow::Level::INFO, return = ?x);
                Ok(x)
            }
            Err(e) => {
                ferrow::event!(target: module_path!(), ferrow::Level::ERROR, error = %e);
                Err(e)
            }
        }
    };
    if !__ferrow_attr_span.is_disabled() {
        for cause in causes_of(&__ferrow_attr_span) {
            __ferrow_attr_span.follows_from(cause);
        }
        ferrow::Instrument::instrument(__ferrow_instrument_future, __ferrow_attr_span).await
    } else {
        __ferrow_instrument_future.await
    }
}

/// Stands in for the user's `follows_from` expression.
fn causes_of(_: &ferrow::Span) -> Vec<ferrow::Span> {
    vec![ferrow::Span::current()]
}

#[test]
fn async_form_with_both_events_and_follows_from() {
    let lines = capture(|| {
        let outer = ferrow::info_span!("outer");
        let _entered = outer.enter();
        block_on(settle(vec![outer.id()], false))
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO outer target=generated_shapes parent=root",
            "enter 1",
            "new 2 INFO settle target=generated_shapes parent=1 causes=[Some(Id(1))] ok=false",
            "follows 2 1",
            "enter 2",
            "exit 2",
            "enter 2",
            "event ERROR target=generated_shapes parent=2 error=declined",
            "exit 2",
            "close 2",
            "exit 1",
            "close 1",
        ]
    );
    let (out, lines) = capture_value(|| block_on(settle(Vec::new(), true)));
    assert_eq!(out, Ok(1));
    assert_eq!(
        lines[4],
        "event INFO target=generated_shapes parent=1 return=1"
    );
}
