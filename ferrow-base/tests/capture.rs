//! Behaviour of spans, events and futures, observed through the capture.

use std::cell::Cell;
use std::future::Future;
use std::pin::Pin;
use std::sync::mpsc;
use std::task::{Context, Poll};
use std::thread;

use ferrow::field::{self, Empty};
use ferrow::testing::{block_on, capture, capture_at};
use ferrow::{Instrument, Level, Span};

const LEVELS: [Level; 5] = [
    Level::TRACE,
    Level::DEBUG,
    Level::INFO,
    Level::WARN,
    Level::ERROR,
];

#[test]
fn contextual_parents_follow_entering() {
    let lines = capture(|| {
        let a = ferrow::info_span!("a");
        let b = ferrow::info_span!("b"); // created outside `a`: a root
        a.in_scope(|| {
            let c = ferrow::info_span!("c");
            let _c = c.enter();
            ferrow::info!(at = "c");
            b.in_scope(|| ferrow::info!(at = "b"));
            ferrow::info!(at = "c again");
        });
        ferrow::info!(at = "top");
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO a target=capture parent=root",
            "new 2 INFO b target=capture parent=root",
            "enter 1",
            "new 3 INFO c target=capture parent=1",
            "enter 3",
            "event INFO target=capture parent=3 at=c",
            "enter 2",
            "event INFO target=capture parent=2 at=b",
            "exit 2",
            "event INFO target=capture parent=3 at=c again",
            "exit 3",
            "close 3",
            "exit 1",
            "event INFO target=capture parent=root at=top",
            "close 2",
            "close 1",
        ]
    );
}

#[test]
fn explicit_parents() {
    const CONTEXTUAL: &str = "contextual";
    let lines = capture(|| {
        let p = ferrow::info_span!("p");
        let other = ferrow::info_span!("other");
        let _in_other = other.enter();
        let id = p.id();
        let kids = [
            ferrow::span!(parent: &p, Level::INFO, "by_ref"),
            ferrow::span!(parent: p.clone(), Level::INFO, "by_value"),
            ferrow::span!(parent: Some(&p), Level::INFO, "some_ref"),
            ferrow::span!(parent: id, Level::INFO, "by_id"),
            ferrow::span!(target: "t", parent: None, Level::INFO, "none"),
            ferrow::span!(parent: Span::none(), Level::INFO, "disabled_parent"),
            ferrow::span!(Level::INFO, CONTEXTUAL),
        ];
        ferrow::event!(parent: &p, Level::INFO, k = 1);
        ferrow::info!(target: "t", parent: None, k = 2);
        drop(kids);
    });
    let made: Vec<&str> = lines
        .iter()
        .filter(|l| l.starts_with("new") || l.starts_with("event"))
        .map(String::as_str)
        .collect();
    assert_eq!(
        made,
        [
            "new 1 INFO p target=capture parent=root",
            "new 2 INFO other target=capture parent=root",
            "new 3 INFO by_ref target=capture parent=1",
            "new 4 INFO by_value target=capture parent=1",
            "new 5 INFO some_ref target=capture parent=1",
            "new 6 INFO by_id target=capture parent=1",
            "new 7 INFO none target=t parent=root",
            "new 8 INFO disabled_parent target=capture parent=root",
            "new 9 INFO contextual target=capture parent=2",
            "event INFO target=capture parent=1 k=1",
            "event INFO target=t parent=root k=2",
        ]
    );
}

#[test]
fn level_filter_decides_spans_events_and_field_evaluation() {
    for &filter in &LEVELS {
        for &level in &LEVELS {
            let evaluated = Cell::new(0);
            let count = || {
                evaluated.set(evaluated.get() + 1);
                1
            };
            let lines = capture_at(filter, || {
                let enabled = ferrow::level_enabled!(level);
                let span = ferrow::span!(level, "s", n = count());
                ferrow::event!(level, n = count());
                assert_eq!(enabled, !span.is_disabled());
                let _entered = span.enter();
                span.record("n", 2);
                enabled
            });
            let want = level <= filter; // as verbose as the filter, or less
            let case = format!("{} under {}", level, filter);
            assert_eq!(lines.is_empty(), !want, "{}: {:?}", case, lines);
            assert_eq!(evaluated.get(), if want { 2 } else { 0 }, "{}", case);
            if want {
                assert_eq!(
                    lines[0],
                    format!("new 1 {} s target=capture parent=root n=1", level)
                );
            }
        }
    }
}

#[test]
fn nothing_is_enabled_outside_a_capture() {
    for &level in &LEVELS {
        assert!(!ferrow::level_enabled!(level));
        assert!(ferrow::span!(level, "s", x = 1).is_disabled());
    }
    let evaluated = Cell::new(false);
    ferrow::error!(
        x = {
            evaluated.set(true);
            1
        }
    );
    assert!(!evaluated.get());
    assert!(Span::current().is_disabled());
}

#[test]
fn empty_fields_are_left_out_until_recorded() {
    let lines = capture(|| {
        let span = ferrow::info_span!("req", a = Empty, r#type = Empty, b.c = Empty, d = 1);
        span.record("b.c", field::debug("x"));
        span.record("type", 'k');
        span.record("a", 1.5);
        span.record("d", 2);
        span.record("nope", 3);
        span.record("a", Empty);
        Span::none().record("a", 1);
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO req target=capture parent=root d=1",
            "record 1 b.c=\"x\"",
            "record 1 type=k",
            "record 1 a=1.5",
            "record 1 d=2",
            "close 1",
        ]
    );
}

#[test]
fn field_value_forms() {
    #[derive(Debug)]
    struct P {
        x: i8,
    }
    let p = P { x: -1 };
    let s = "a b";
    let owned = String::from("o");
    let lines = capture(|| {
        ferrow::info!(
            int = -3i64,
            float = 0.25,
            whole = 2.0f32,
            yes = false,
            ch = 'é',
            s,
            owned = &owned,
            dbg = ?s,
            disp = %s,
            nested.name.x = p.x,
            ?p.x,
            %p.x,
            ?s,
            %s,
            sum = p.x + 1,
            gone = Empty,
            "done: {}/{}",
            1,
            2
        );
        ferrow::info!(self = 1, type = 2, return = 3, r#loop = 4);
    });
    assert_eq!(
        lines,
        [
            "event INFO target=capture parent=root int=-3 float=0.25 whole=2 yes=false ch=é \
             s=a b owned=o dbg=\"a b\" disp=a b nested.name.x=-1 p.x=-1 p.x=-1 s=\"a b\" s=a b sum=0 \
             message=done: 1/2",
            "event INFO target=capture parent=root self=1 type=2 return=3 loop=4",
        ]
    );
}

#[test]
fn plain_field_lists_record_like_any_other() {
    // Lists of `name = value` only take a shorter route through the macros
    // (the shape #[instrument] writes); keywords, raw names, `Empty`, a
    // trailing comma and no fields at all must come out the same there.
    let lines = capture(|| {
        let x = 7;
        let a = ferrow::span!(target: "t", Level::INFO, "a", self = 1, r#type = x, later = Empty,);
        a.record("later", 2);
        let _b = ferrow::span!(target: "t", parent: None, Level::INFO, "b", n = x);
        let _c = ferrow::span!(target: "t", Level::INFO, "c");
        ferrow::event!(target: "t", Level::WARN, return = ?"r");
        ferrow::event!(target: "t", Level::ERROR, error = %"e");
        ferrow::info!(target: "t", self = 1, r#type = 2,);
        ferrow::info!(parent: &a, n = x);
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO a target=t parent=root self=1 type=7",
            "record 1 later=2",
            "new 2 INFO b target=t parent=root n=7",
            "new 3 INFO c target=t parent=root",
            "event WARN target=t parent=root return=\"r\"",
            "event ERROR target=t parent=root error=e",
            "event INFO target=t parent=root self=1 type=2",
            "event INFO target=capture parent=1 n=7",
            "close 3",
            "close 2",
            "close 1",
        ]
    );
}

#[test]
fn clones_share_a_span_which_closes_with_the_last() {
    let lines = capture(|| {
        let a = ferrow::info_span!("a");
        let b = a.clone();
        let (tx, rx) = mpsc::channel::<()>();
        drop(a);
        ferrow::info!(step = 1);
        let t = thread::spawn(move || {
            // Entering on another thread reports to the span's own capture,
            // but this thread's events see nothing enabled.
            let _e = b.enter();
            assert!(!ferrow::level_enabled!(Level::ERROR));
            ferrow::error!(unseen = true);
            rx.recv().ok();
        });
        drop(tx);
        t.join().unwrap();
        ferrow::info!(step = 2);
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO a target=capture parent=root",
            "event INFO target=capture parent=root step=1",
            "enter 1",
            "exit 1",
            "close 1",
            "event INFO target=capture parent=root step=2",
        ]
    );
}

#[test]
fn follows_from_accepts_spans_and_ids() {
    let lines = capture(|| {
        let a = ferrow::info_span!("a");
        let b = ferrow::info_span!("b");
        b.follows_from(&a)
            .follows_from(a.id())
            .follows_from(a.id().unwrap())
            .follows_from(a.clone())
            .follows_from(None::<ferrow::Id>);
        Span::none().follows_from(&a);
    });
    let follows: Vec<&String> = lines.iter().filter(|l| l.starts_with("follows")).collect();
    assert_eq!(follows, ["follows 2 1"; 4]);
}

/// Pending `n` times (waking itself each time), then ready.
struct Pending(u32);

impl Future for Pending {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 == 0 {
            return Poll::Ready(());
        }
        self.0 -= 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

#[test]
fn futures_are_entered_per_poll_and_close_on_drop() {
    let lines = capture(|| {
        let fut = async {
            ferrow::info!(poll = 1);
            Pending(2).await;
            ferrow::info!(poll = 3);
        }
        .instrument(ferrow::info_span!("task"));
        ferrow::info!(before = true);
        block_on(fut);
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO task target=capture parent=root",
            "event INFO target=capture parent=root before=true",
            "enter 1",
            "event INFO target=capture parent=1 poll=1",
            "exit 1",
            "enter 1",
            "exit 1",
            "enter 1",
            "event INFO target=capture parent=1 poll=3",
            "exit 1",
            "close 1",
        ]
    );

    // Dropped before completion: without another poll, the wrapped future
    // is dropped inside the span (what its destructors do belongs to it),
    // and the span outlives the future's own spans.
    let lines = capture(|| {
        let mut fut = Box::pin(
            async {
                let _inner = ferrow::info_span!("inner");
                Pending(5).await;
                unreachable!();
            }
            .instrument(ferrow::info_span!("outer")),
        );
        let waker = futures_waker();
        let mut cx = Context::from_waker(&waker);
        assert!(fut.as_mut().poll(&mut cx).is_pending());
        drop(fut);
    });
    assert_eq!(
        lines,
        [
            "new 1 INFO outer target=capture parent=root",
            "enter 1",
            "new 2 INFO inner target=capture parent=1",
            "exit 1",
            "enter 1",
            "close 2",
            "exit 1",
            "close 1",
        ]
    );
}

fn futures_waker() -> std::task::Waker {
    struct Noop;
    impl std::task::Wake for Noop {
        fn wake(self: std::sync::Arc<Self>) {}
    }
    std::task::Waker::from(std::sync::Arc::new(Noop))
}

#[test]
fn parallel_captures_do_not_mix() {
    let handles: Vec<_> = (0..8)
        .map(|t| {
            thread::spawn(move || {
                capture(|| {
                    for i in 0..50 {
                        let s = ferrow::info_span!("s", t = t, i = i);
                        let _e = s.enter();
                        ferrow::info!(t = t);
                        thread::yield_now();
                    }
                })
            })
        })
        .collect();
    for (t, h) in handles.into_iter().enumerate() {
        let lines = h.join().unwrap();
        assert_eq!(lines.len(), 50 * 5);
        for (i, chunk) in lines.chunks(5).enumerate() {
            let id = i + 1;
            assert_eq!(
                chunk,
                [
                    format!(
                        "new {} INFO s target=capture parent=root t={} i={}",
                        id, t, i
                    ),
                    format!("enter {}", id),
                    format!("event INFO target=capture parent={} t={}", id, t),
                    format!("exit {}", id),
                    format!("close {}", id),
                ]
            );
        }
    }
}

#[test]
fn nested_captures_and_panics_restore_the_outer_state() {
    let outer = capture(|| {
        ferrow::info!(n = 1);
        let inner = capture_at(Level::ERROR, || {
            ferrow::info!(n = 2);
            ferrow::error!(n = 3);
        });
        assert_eq!(inner, ["event ERROR target=capture parent=root n=3"]);
        ferrow::debug!(n = 4);
    });
    assert_eq!(
        outer,
        [
            "event INFO target=capture parent=root n=1",
            "event DEBUG target=capture parent=root n=4",
        ]
    );

    let panicked = std::panic::catch_unwind(|| capture(|| panic!("boom")));
    assert!(panicked.is_err());
    assert!(!ferrow::level_enabled!(Level::ERROR));
}

#[test]
fn current_span_is_the_innermost_entered() {
    let lines = capture(|| {
        let a = ferrow::info_span!("a", x = Empty);
        let _a = a.enter();
        let b = ferrow::info_span!("b", x = Empty);
        b.in_scope(|| {
            Span::current().record("x", "in b");
        });
        Span::current().record("x", "in a");
        assert_eq!(Span::current().id(), a.id());
    });
    assert!(lines.contains(&"record 2 x=in b".to_string()));
    assert!(lines.contains(&"record 1 x=in a".to_string()));
}
