//! What `#[instrument]` functions record at run time: span names, levels,
//! targets, parents and fields; err/ret events on ordinary and async
//! functions; disabled levels; follows_from; methods; and parameter types
//! that arrive through a declarative macro.

use std::fmt;

use ferrow::testing::{block_on, capture, capture_at, capture_value, capture_value_at};
use ferrow::Level;
use ferrow_instrument::instrument;

#[derive(Debug, PartialEq)]
pub struct Boom(u8);

impl fmt::Display for Boom {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "boom {}", self.0)
    }
}

#[instrument]
fn plain(x: u8, v: Vec<u8>, s: &str) -> usize {
    x as usize + v.len() + s.len()
}

#[test]
fn parameters_become_fields_by_value_or_debug() {
    let (n, lines) = capture_value(|| plain(3, vec![1, 2], "ab"));
    assert_eq!(n, 7);
    assert_eq!(
        lines,
        [
            "new 1 INFO plain target=behaviour_expand parent=root x=3 v=[1, 2] s=ab",
            "enter 1",
            "exit 1",
            "close 1",
        ]
    );
}

mod db {
    use ferrow_instrument::instrument;

    pub struct Conn;

    #[instrument(
        name = "load",
        level = "debug",
        target = "app::db",
        skip(conn),
        fields(db = "primary", user.id = id, pending = ferrow::field::Empty)
    )]
    pub fn load_user(conn: &Conn, id: u64) -> u64 {
        let _ = conn;
        ferrow::Span::current().record("pending", id + 1);
        id * 2
    }

    #[instrument(skip_all, fields(id))]
    pub fn only_custom(id: u64, other: u64) -> u64 {
        id + other
    }
}

#[test]
fn name_level_target_skip_and_custom_fields() {
    let (n, lines) = capture_value(|| db::load_user(&db::Conn, 42));
    assert_eq!(n, 84);
    assert_eq!(
        lines,
        [
            "new 1 DEBUG load target=app::db parent=root id=42 db=primary user.id=42",
            "enter 1",
            "record 1 pending=43",
            "exit 1",
            "close 1",
        ]
    );
    // `fields(id)` without a value displaces the parameter field and
    // declares an empty one.
    let lines = capture(|| db::only_custom(1, 2));
    assert_eq!(
        lines[0],
        "new 1 INFO only_custom target=behaviour_expand::db parent=root"
    );
}

#[instrument(err, ret)]
fn parse(s: &str) -> Result<u32, Boom> {
    let n: u32 = s.parse().map_err(|_| Boom(1))?;
    if n == 0 {
        return Ok(100);
    }
    if n > 1000 {
        return Err(Boom(2));
    }
    Ok(n)
}

#[instrument(level = "trace", err(Debug), ret(Display, level = "warn"))]
fn parse_loud(s: &str) -> Result<u32, Boom> {
    s.parse().map_err(|_| Boom(3))
}

#[instrument(ret)]
fn whole_result(ok: bool) -> Result<u8, Boom> {
    if ok {
        Ok(1)
    } else {
        Err(Boom(4))
    }
}

#[test]
fn err_and_ret_on_ordinary_functions() {
    let cases: [(&str, &str); 4] = [
        ("7", "event INFO target=behaviour_expand parent=1 return=7"),
        (
            "0",
            "event INFO target=behaviour_expand parent=1 return=100",
        ),
        (
            "x",
            "event ERROR target=behaviour_expand parent=1 error=boom 1",
        ),
        (
            "5000",
            "event ERROR target=behaviour_expand parent=1 error=boom 2",
        ),
    ];
    for (input, event) in cases {
        let lines = capture(|| parse(input));
        assert_eq!(
            lines,
            [
                format!(
                    "new 1 INFO parse target=behaviour_expand parent=root s={}",
                    input
                ),
                "enter 1".to_string(),
                event.to_string(),
                "exit 1".to_string(),
                "close 1".to_string(),
            ],
            "input {}",
            input
        );
    }

    let lines = capture(|| parse_loud("8"));
    assert_eq!(
        lines[2],
        "event WARN target=behaviour_expand parent=1 return=8"
    );
    let lines = capture(|| parse_loud("y"));
    assert_eq!(
        lines[0],
        "new 1 TRACE parse_loud target=behaviour_expand parent=root s=y"
    );
    assert_eq!(
        lines[2],
        "event ERROR target=behaviour_expand parent=1 error=Boom(3)"
    );

    // `ret` alone records the whole Result, Ok or Err.
    let lines = capture(|| whole_result(true));
    assert_eq!(
        lines[2],
        "event INFO target=behaviour_expand parent=1 return=Ok(1)"
    );
    let lines = capture(|| whole_result(false));
    assert_eq!(
        lines[2],
        "event INFO target=behaviour_expand parent=1 return=Err(Boom(4))"
    );
}

async fn halve(n: u8) -> Result<u8, Boom> {
    if n % 2 == 0 {
        Ok(n / 2)
    } else {
        Err(Boom(n))
    }
}

#[instrument(err, ret)]
async fn fetch(n: u8) -> Result<u8, Boom> {
    if n == 0 {
        return Ok(99);
    }
    let h = halve(n).await?;
    Ok(h)
}

#[instrument(ret(Display))]
async fn fetch_ret(n: u8) -> u8 {
    n + 1
}

#[instrument(err(Debug))]
async fn fetch_err(n: u8) -> Result<u8, Boom> {
    halve(n).await
}

#[instrument]
async fn fetch_plain(label: &'static str) -> usize {
    label.len()
}

#[test]
fn err_and_ret_on_async_functions() {
    let cases: [(u8, &str); 3] = [
        (8, "event INFO target=behaviour_expand parent=1 return=4"),
        (0, "event INFO target=behaviour_expand parent=1 return=99"),
        (
            3,
            "event ERROR target=behaviour_expand parent=1 error=boom 3",
        ),
    ];
    for (input, event) in cases {
        let lines = capture(|| block_on(fetch(input)));
        assert_eq!(
            lines,
            [
                format!(
                    "new 1 INFO fetch target=behaviour_expand parent=root n={}",
                    input
                ),
                "enter 1".to_string(),
                event.to_string(),
                "exit 1".to_string(),
                "close 1".to_string(),
            ],
            "input {}",
            input
        );
    }
    let (n, lines) = capture_value(|| block_on(fetch_ret(4)));
    assert_eq!(n, 5);
    assert_eq!(
        lines[2],
        "event INFO target=behaviour_expand parent=1 return=5"
    );
    let lines = capture(|| block_on(fetch_err(5)));
    assert_eq!(
        lines[2],
        "event ERROR target=behaviour_expand parent=1 error=Boom(5)"
    );
    let (n, lines) = capture_value(|| block_on(fetch_plain("four")));
    assert_eq!(n, 4);
    assert_eq!(
        lines,
        [
            "new 1 INFO fetch_plain target=behaviour_expand parent=root label=four",
            "enter 1",
            "exit 1",
            "close 1",
        ]
    );
}

#[test]
fn a_disabled_level_creates_no_span() {
    let (n, lines) = capture_value_at(Level::WARN, || plain(1, vec![], ""));
    assert_eq!(n, 1);
    assert!(lines.is_empty(), "{:?}", lines);
    // The body still runs, and the err event at its own level still fires.
    let lines = capture_at(Level::WARN, || parse("x"));
    assert_eq!(
        lines,
        ["event ERROR target=behaviour_expand parent=root error=boom 1"]
    );
    let (n, lines) = capture_value_at(Level::WARN, || block_on(fetch_ret(1)));
    assert_eq!(n, 2);
    assert!(lines.is_empty(), "{:?}", lines);
}

#[instrument(skip(causes), follows_from = causes)]
fn linked(causes: &[ferrow::Span]) {}

#[instrument(skip_all, follows_from = causes)]
async fn linked_async(causes: Vec<Option<ferrow::Id>>) {}

#[instrument]
fn outer() {
    inner();
    orphan();
}

#[instrument]
fn inner() {}

#[instrument(parent = None)]
fn orphan() {}

#[test]
fn parents() {
    let lines = capture(outer);
    assert_eq!(
        lines,
        [
            "new 1 INFO outer target=behaviour_expand parent=root",
            "enter 1",
            "new 2 INFO inner target=behaviour_expand parent=1",
            "enter 2",
            "exit 2",
            "close 2",
            "new 3 INFO orphan target=behaviour_expand parent=root",
            "enter 3",
            "exit 3",
            "close 3",
            "exit 1",
            "close 1",
        ]
    );
}

#[test]
fn follows_from_links_before_entering() {
    let lines = capture(|| {
        let a = ferrow::info_span!("a");
        let b = ferrow::info_span!("b");
        linked(&[a, b]);
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO a target=behaviour_expand parent=root",
            "new 2 INFO b target=behaviour_expand parent=root",
            "new 3 INFO linked target=behaviour_expand parent=root",
            "follows 3 1",
            "follows 3 2",
            "enter 3",
            "exit 3",
            "close 3",
            "close 1",
            "close 2",
        ]
    );
    let lines = capture(|| {
        let a = ferrow::info_span!("a");
        block_on(linked_async(vec![a.id()]));
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO a target=behaviour_expand parent=root",
            "new 2 INFO linked_async target=behaviour_expand parent=root",
            "follows 2 1",
            "enter 2",
            "exit 2",
            "close 2",
            "close 1",
        ]
    );
}

#[derive(Debug)]
pub struct Store {
    name: &'static str,
}

impl Store {
    #[instrument(fields(store = self.name))]
    fn get(&self, k: u8) -> u8 {
        k + 1
    }

    #[instrument(skip(self), ret)]
    fn put(&mut self, k: u8) -> u8 {
        k
    }

    #[instrument(err)]
    fn check(self: Box<Self>) -> Result<(), Boom> {
        Err(Boom(self.name.len() as u8))
    }
}

#[test]
fn methods_record_self_by_debug() {
    let store = Store { name: "main" };
    let lines = capture(|| store.get(1));
    assert_eq!(
        lines[0],
        r#"new 1 INFO get target=behaviour_expand parent=root self=Store { name: "main" } k=1 store=main"#
    );
    let mut store = store;
    let lines = capture(|| store.put(2));
    assert_eq!(
        lines[0],
        "new 1 INFO put target=behaviour_expand parent=root k=2"
    );
    let lines = capture(|| Box::new(Store { name: "xy" }).check());
    assert_eq!(
        lines[..3],
        [
            r#"new 1 INFO check target=behaviour_expand parent=root self=Store { name: "xy" }"#,
            "enter 1",
            "event ERROR target=behaviour_expand parent=1 error=boom 2",
        ]
    );
}

// A type that comes in through `$t:ty` reaches the attribute wrapped in an
// invisible group, and is recorded through Debug whatever it wraps.
macro_rules! with_type {
    ($name:ident, $t:ty) => {
        #[instrument]
        fn $name(a: $t, b: &str) -> usize {
            a.len() + b.len()
        }
    };
}

with_type!(via_macro, &str);

#[test]
fn macro_types_are_recorded_by_debug() {
    let lines = capture(|| via_macro("hi", "yo"));
    assert_eq!(
        lines[0],
        r#"new 1 INFO via_macro target=behaviour_expand parent=root a="hi" b=yo"#
    );
}
