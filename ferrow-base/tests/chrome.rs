#![cfg(feature = "chrome")]
//! The Chrome trace output, read back: every file is checked as strict JSON
//! and line by line (`read`), and its slices for strict nesting per thread
//! (`slices`), before a test looks at what it recorded.

use std::collections::{BTreeMap, BTreeSet};
use std::future::Future;
use std::io::{self, Write};
use std::pin::Pin;
use std::sync::mpsc;
use std::sync::{Arc, Barrier, Mutex};
use std::task::{Context, Poll, Wake, Waker};
use std::thread;

use ferrow::chrome::Chrome;
use ferrow::collect;
use ferrow::field::{self, Empty};
use ferrow::filter::Filter;
use ferrow::{Instrument, Level};

mod support;

use support::json::{self, Json};
use support::Sink;

fn chrome() -> (Arc<Chrome>, Sink) {
    let sink = Sink::default();
    let chrome = Chrome::new(sink.clone()).with_filter(Filter::at(Some(Level::TRACE)));
    (Arc::new(chrome), sink)
}

/// Runs `f` with a fresh output installed on this thread, finishes the
/// output and returns its events, checked by `read`.
fn trace(f: impl FnOnce()) -> Vec<Json> {
    let (chrome, sink) = chrome();
    collect::with(chrome.clone(), f);
    chrome.finish();
    read(&sink.text())
}

/// Checks a finished file and returns its events: strict JSON, the object
/// with `traceEvents` and `displayTimeUnit` only; one event per line, each
/// line valid on its own but for a leading comma; every event with a phase,
/// this process's id, a thread number and a time in microseconds with three
/// decimals.
fn read(text: &str) -> Vec<Json> {
    let file = json::parse(text).unwrap_or_else(|e| panic!("{}:\n{}", e, text));
    let keys: Vec<&str> = file.members().iter().map(|(k, _)| k.as_str()).collect();
    assert_eq!(keys, ["traceEvents", "displayTimeUnit"]);
    assert_eq!(file.get("displayTimeUnit").str(), "ms");
    let events = file.get("traceEvents").as_array().to_vec();

    assert!(text.ends_with('\n'), "whole lines");
    let lines: Vec<&str> = text.lines().collect();
    assert_eq!(lines[0], r#"{"traceEvents":["#);
    assert_eq!(lines[lines.len() - 1], r#"],"displayTimeUnit":"ms"}"#);
    let body = &lines[1..lines.len() - 1];
    assert_eq!(body.len(), events.len(), "one event per line");
    for (i, (line, event)) in body.iter().zip(&events).enumerate() {
        let own = if i == 0 { *line } else { &line[1..] };
        assert!(i == 0 || line.starts_with(','), "{}", line);
        assert_eq!(&json::parse(own).expect(line), event);
    }

    for event in &events {
        assert_eq!(event.get("ph").str().len(), 1, "{:?}", event);
        assert_eq!(event.get("pid").int(), std::process::id() as u64);
        event.get("tid").int();
        micros(event.get("ts"));
    }
    let process = &events[0];
    assert_eq!(
        (process.get("ph").str(), process.get("name").str()),
        ("M", "process_name")
    );
    assert!(!process.get("args").get("name").str().is_empty());
    events
}

/// A time in microseconds, with its three decimals, as nanoseconds.
fn micros(ts: &Json) -> u64 {
    let text = match ts {
        Json::Number(text) => text,
        other => panic!("not a number: {:?}", other),
    };
    let (whole, fraction) = text.split_once('.').expect("three decimals");
    assert_eq!(fraction.len(), 3, "{}", text);
    whole.parse::<u64>().unwrap() * 1000 + fraction.parse::<u64>().unwrap()
}

/// One slice, from a complete event.
#[derive(Debug, Clone)]
struct Slice {
    tid: u64,
    name: String,
    cat: String,
    /// Nanoseconds, as written (three decimals of microseconds).
    start: u64,
    end: u64,
    /// How many slices of its thread contain it.
    depth: usize,
    args: BTreeMap<String, Json>,
    /// Its position among the events.
    at: usize,
}

/// The slices of a file, in the order they start, checked to nest
/// properly as a reader would see them: on every thread any two slices are
/// either disjoint or one strictly inside the other, and no two of a
/// thread's slices start or end at the same time (so no reader's rounding
/// or tie-break can change the nesting). Slices are the only events with
/// a duration.
fn slices(events: &[Json]) -> Vec<Slice> {
    let mut all: Vec<Slice> = Vec::new();
    for (at, event) in events.iter().enumerate() {
        if event.get("ph").str() != "X" {
            assert!(event.get("dur").is_null(), "{:?}", event);
            continue;
        }
        let start = micros(event.get("ts"));
        all.push(Slice {
            tid: event.get("tid").int(),
            name: event.get("name").str().to_owned(),
            cat: event.get("cat").str().to_owned(),
            start,
            end: start + micros(event.get("dur")),
            depth: 0,
            args: event.get("args").members().iter().cloned().collect(),
            at,
        });
    }
    let mut by_thread: BTreeMap<u64, Vec<usize>> = BTreeMap::new();
    for (i, s) in all.iter().enumerate() {
        by_thread.entry(s.tid).or_default().push(i);
    }
    for lane in by_thread.values() {
        let mut times = BTreeSet::new();
        for &i in lane {
            let s = &all[i];
            assert!(s.start < s.end, "an empty slice: {:?}", s);
            for t in [s.start, s.end] {
                assert!(
                    times.insert(t),
                    "two boundaries at {} on thread {}",
                    t,
                    s.tid
                );
            }
        }
        for (k, &i) in lane.iter().enumerate() {
            for &j in &lane[k + 1..] {
                let (a, b) = (&all[i], &all[j]);
                let disjoint = a.end < b.start || b.end < a.start;
                let a_in_b = b.start < a.start && a.end < b.end;
                let b_in_a = a.start < b.start && b.end < a.end;
                assert!(disjoint || a_in_b || b_in_a, "overlap:\n{:?}\n{:?}", a, b);
            }
        }
        for &i in lane {
            let depth = lane
                .iter()
                .filter(|&&j| all[j].start < all[i].start && all[i].end < all[j].end)
                .count();
            all[i].depth = depth;
        }
    }
    all.sort_by_key(|s| s.start);
    all
}

fn named<'a>(slices: &'a [Slice], name: &str) -> Vec<&'a Slice> {
    slices.iter().filter(|s| s.name == name).collect()
}

fn phase<'a>(events: &'a [Json], ph: &str) -> Vec<&'a Json> {
    events.iter().filter(|e| e.get("ph").str() == ph).collect()
}

/// The thread names the file gives, by thread number; each named once.
fn thread_names(events: &[Json]) -> BTreeMap<u64, String> {
    let mut names = BTreeMap::new();
    for e in phase(events, "M") {
        if e.get("name").str() == "thread_name" {
            let name = e.get("args").get("name").str().to_owned();
            assert!(
                names.insert(e.get("tid").int(), name).is_none(),
                "named twice: {:?}",
                e
            );
        }
    }
    names
}

/// A value as it appears in the file: the raw text of a number, the
/// content of a string, `true`/`false`.
fn shown(value: &Json) -> String {
    match value {
        Json::Number(text) => format!("number {}", text),
        Json::String(s) => format!("string {}", s),
        Json::Bool(b) => format!("bool {}", b),
        other => format!("{:?}", other),
    }
}

#[test]
fn spans_give_nested_slices_with_their_fields_and_level() {
    let events = trace(|| {
        let outer =
            ferrow::info_span!(target: "app::db", "outer", id = 42u64, ratio = 0.25, ok = true);
        let _o = outer.enter();
        let inner =
            ferrow::debug_span!("inner", query = "select", status = Empty, plan = ?("seq", 2));
        {
            let _i = inner.enter();
            ferrow::trace_span!("leaf").in_scope(|| {});
            inner.record("status", 200);
        }
        let _again = inner.enter();
    });
    let slices = slices(&events);
    let names: Vec<(&str, usize)> = slices.iter().map(|s| (s.name.as_str(), s.depth)).collect();
    assert_eq!(
        names,
        [("outer", 0), ("inner", 1), ("leaf", 2), ("inner", 1)]
    );

    let outer = &slices[0];
    assert_eq!(outer.cat, "app::db");
    let args: Vec<(&str, String)> = outer
        .args
        .iter()
        .map(|(k, v)| (k.as_str(), shown(v)))
        .collect();
    assert_eq!(
        args,
        [
            ("id", "number 42".to_owned()),
            ("level", "string INFO".to_owned()),
            ("ok", "bool true".to_owned()),
            ("ratio", "number 0.25".to_owned()),
        ]
    );
    assert_eq!(slices[1].cat, "chrome");
    assert_eq!(
        slices[2].args.get("level"),
        Some(&Json::String("TRACE".into()))
    );
    // Recorded while the first `inner` slice was open: on it, and on every
    // slice after.
    for inner in [&slices[1], &slices[3]] {
        assert_eq!(shown(&inner.args["status"]), "number 200");
        assert_eq!(shown(&inner.args["plan"]), r#"string ("seq", 2)"#);
        assert_eq!(shown(&inner.args["query"]), "string select");
        assert_eq!(shown(&inner.args["level"]), "string DEBUG");
    }
}

#[test]
fn field_values_keep_their_json_types() {
    let events = trace(|| {
        ferrow::info!(
            i = -3i8,
            u = u64::MAX,
            big = u128::MAX,
            neg = i128::MIN,
            f = 1.5f32,
            tiny = 1e-7,
            nan = f64::NAN,
            inf = f64::INFINITY,
            b = false,
            c = 'x',
            s = "text",
            d = ?"text",
            p = %format_args!("{}+{}", 1, 2),
            nz = std::num::NonZeroU16::new(7).unwrap(),
        );
    });
    let instant = phase(&events, "i")[0];
    let args: Vec<(&str, String)> = instant
        .get("args")
        .members()
        .iter()
        .map(|(k, v)| (k.as_str(), shown(v)))
        .collect();
    let expected = [
        ("level", "string INFO"),
        ("i", "number -3"),
        ("u", "number 18446744073709551615"),
        ("big", "number 340282366920938463463374607431768211455"),
        ("neg", "number -170141183460469231731687303715884105728"),
        ("f", "number 1.5"),
        ("tiny", "number 0.0000001"),
        ("nan", "string NaN"),
        ("inf", "string inf"),
        ("b", "bool false"),
        ("c", "string x"),
        ("s", "string text"),
        ("d", "string \"text\""),
        ("p", "string 1+2"),
        ("nz", "number 7"),
    ];
    let expected: Vec<(&str, String)> = expected.iter().map(|&(k, v)| (k, v.to_owned())).collect();
    assert_eq!(args, expected);
}

#[test]
fn events_are_instants_on_their_thread_named_by_their_message() {
    let (chrome, sink) = chrome();
    collect::with(chrome.clone(), || {
        ferrow::info_span!("work").in_scope(|| {
            ferrow::warn!(target: "app", rows = 3, "loaded {} rows", 3);
        });
        ferrow::error!(code = 7);
        ferrow::info!(level = "high", "the user's level");
    });
    let worker = thread::Builder::new().name("worker".into());
    let c = chrome.clone();
    worker
        .spawn(move || collect::with(c, || ferrow::info!("elsewhere")))
        .unwrap()
        .join()
        .unwrap();
    chrome.finish();
    let events = read(&sink.text());
    let instants = phase(&events, "i");
    let seen: Vec<(&str, &str, String)> = instants
        .iter()
        .map(|e| {
            assert_eq!(e.get("s").str(), "t");
            let args: Vec<String> = e
                .get("args")
                .members()
                .iter()
                .map(|(k, v)| format!("{}={}", k, shown(v)))
                .collect();
            (e.get("name").str(), e.get("cat").str(), args.join(" "))
        })
        .collect();
    assert_eq!(
        seen,
        [
            (
                "loaded 3 rows",
                "app",
                "level=string WARN rows=number 3".to_owned()
            ),
            (
                "event",
                "chrome",
                "level=string ERROR code=number 7".to_owned()
            ),
            ("the user's level", "chrome", "level=string high".to_owned()),
            ("elsewhere", "chrome", "level=string INFO".to_owned()),
        ]
    );
    // The first instant lies inside `work`'s slice, on its thread; the
    // last is on the worker's lane, which is named.
    let work = &slices(&events)[0];
    let first = micros(instants[0].get("ts"));
    assert_eq!(instants[0].get("tid").int(), work.tid);
    assert!(work.start <= first && first <= work.end);
    let names = thread_names(&events);
    let worker_tid = instants[3].get("tid").int();
    assert_ne!(worker_tid, work.tid);
    assert_eq!(names[&worker_tid], "worker");
    assert_eq!(names.len(), 2);
}

/// Returns `Pending` once, waking itself.
struct Yield(bool);

impl Future for Yield {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if std::mem::replace(&mut self.0, true) {
            Poll::Ready(())
        } else {
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

struct NoWake;

impl Wake for NoWake {
    fn wake(self: Arc<Self>) {}
}

fn poll_once<F: Future + Unpin>(future: &mut F) -> Poll<F::Output> {
    let waker = Waker::from(Arc::new(NoWake));
    Pin::new(future).poll(&mut Context::from_waker(&waker))
}

#[test]
fn a_future_polled_on_two_threads_gives_a_slice_on_each() {
    let (chrome, sink) = chrome();
    let mut future = collect::with(chrome.clone(), || {
        Box::pin(
            async {
                ferrow::info!("first poll");
                Yield(false).await;
                ferrow::info!("second poll");
            }
            .instrument(ferrow::info_span!("task", n = 1)),
        )
    });
    let here = collect::with(chrome.clone(), || poll_once(&mut future));
    assert!(here.is_pending());
    let c = chrome.clone();
    let there = thread::spawn(move || collect::with(c, || poll_once(&mut future)))
        .join()
        .unwrap();
    assert!(there.is_ready());
    chrome.finish();
    let events = read(&sink.text());
    let slices = slices(&events);
    let tasks = named(&slices, "task");
    assert_eq!(tasks.len(), 2);
    assert_ne!(tasks[0].tid, tasks[1].tid);
    assert!(tasks[0].end <= tasks[1].start);
    for (task, message) in tasks.iter().zip(["first poll", "second poll"]) {
        assert_eq!(shown(&task.args["n"]), "number 1");
        let instant = phase(&events, "i")
            .into_iter()
            .find(|e| e.get("name").str() == message)
            .unwrap();
        assert_eq!(instant.get("tid").int(), task.tid, "{}", message);
    }
    assert_eq!(thread_names(&events).len(), 2);
}

#[test]
fn many_threads_keep_their_lanes_nested() {
    const THREADS: usize = 8;
    const ROUNDS: usize = 200;
    let (chrome, sink) = chrome();
    let start = Arc::new(Barrier::new(THREADS));
    // Spans made on one thread are closed on the next.
    let (send, receive) = mpsc::channel();
    let handoff = Arc::new(Mutex::new(receive));
    let workers: Vec<_> = (0..THREADS)
        .map(|t| {
            let (chrome, start, send, handoff) =
                (chrome.clone(), start.clone(), send.clone(), handoff.clone());
            thread::Builder::new()
                .name(format!("worker-{}", t))
                .spawn(move || {
                    collect::with(chrome, || {
                        start.wait();
                        for round in 0..ROUNDS {
                            let a = ferrow::info_span!("a", t, round);
                            let _a = a.enter();
                            let b = ferrow::info_span!("b", done = Empty);
                            b.in_scope(|| {
                                ferrow::info_span!("c").in_scope(|| ferrow::info!(t, round));
                                b.record("done", true);
                            });
                            send.send(b).unwrap();
                            let taken = handoff.lock().unwrap().try_recv();
                            drop(taken);
                        }
                    })
                })
                .unwrap()
        })
        .collect();
    drop(send);
    for worker in workers {
        worker.join().unwrap();
    }
    chrome.finish();
    let events = read(&sink.text());
    let slices = slices(&events);
    let names = thread_names(&events);
    assert_eq!(names.len(), THREADS);
    let lanes: BTreeSet<u64> = slices.iter().map(|s| s.tid).collect();
    assert_eq!(lanes, names.keys().copied().collect());
    for name in ["a", "b", "c"] {
        assert_eq!(named(&slices, name).len(), THREADS * ROUNDS, "{}", name);
    }
    for b in named(&slices, "b") {
        assert_eq!(b.depth, 1);
        assert_eq!(shown(&b.args["done"]), "bool true");
    }
    for a in named(&slices, "a") {
        assert!(names[&a.tid].starts_with("worker-"));
        assert_eq!(a.depth, 0);
    }
    assert_eq!(phase(&events, "i").len(), THREADS * ROUNDS);
}

#[test]
fn exits_out_of_order_still_nest() {
    let events = trace(|| {
        let a = ferrow::info_span!("a");
        let b = ferrow::info_span!("b", k = 1);
        let c = ferrow::info_span!("c");
        let ga = a.enter();
        let gb = b.enter();
        let gc = c.enter();
        drop(gb); // `c` is ended with `b`, and begins again
        ferrow::info!("after b");
        drop(ga); // and again with `a`
        drop(gc);
    });
    let slices = slices(&events);
    let seen: Vec<(&str, usize)> = slices.iter().map(|s| (s.name.as_str(), s.depth)).collect();
    assert_eq!(seen, [("a", 0), ("b", 1), ("c", 2), ("c", 1), ("c", 0)]);
    // Each part of `c` begins as the one before ends (but for the
    // nanoseconds that keep the times apart), so `c` covers the whole time
    // it was entered; the parts end with `b` and with `a`, and keep their
    // args.
    let at_once = |earlier: u64, later: u64| earlier < later && later - earlier < 10;
    assert!(at_once(slices[2].end, slices[1].end));
    assert!(at_once(slices[1].end, slices[3].start));
    assert!(at_once(slices[3].end, slices[0].end));
    assert!(at_once(slices[0].end, slices[4].start));
    assert!(slices.iter().all(|s| s.args.contains_key("level")));
}

#[test]
fn follows_from_draws_arrows_from_the_cause() {
    let (chrome, sink) = chrome();
    let (earlier, never_entered) = collect::with(chrome.clone(), || {
        let earlier = ferrow::info_span!("earlier");
        earlier.in_scope(|| {});
        (earlier, ferrow::info_span!("never entered"))
    });
    let c = chrome.clone();
    thread::spawn(move || {
        collect::with(c, || {
            let effect = ferrow::info_span!("effect");
            effect.follows_from(&earlier).follows_from(&never_entered);
            drop(earlier); // closed before the arrow is drawn
            effect.in_scope(|| {});
            effect.in_scope(|| {}); // one arrow, to the first slice after
                                    // A cause entered here: the arrow starts inside its slice.
            let current = ferrow::info_span!("current");
            current.in_scope(|| {
                ferrow::info_span!("child").in_scope(|| {});
                let spawned = ferrow::info_span!(parent: None, "spawned");
                spawned.follows_from(&current);
                ferrow::info_span!("child").in_scope(|| {});
                thread::spawn(move || spawned.in_scope(|| {}))
                    .join()
                    .unwrap();
            });
        })
    })
    .join()
    .unwrap();
    chrome.finish();
    let events = read(&sink.text());
    let slices = slices(&events);
    let one = |name| named(&slices, name)[0].clone();
    let (starts, ends) = (phase(&events, "s"), phase(&events, "f"));
    assert_eq!((starts.len(), ends.len()), (2, 2));
    for ((s, f), (cause, effect)) in starts.iter().zip(&ends).zip([
        (one("earlier"), one("effect")),
        (one("current"), one("spawned")),
    ]) {
        for flow in [s, f] {
            assert_eq!(flow.get("name").str(), "follows_from");
            assert_eq!(flow.get("cat").str(), "follows_from");
        }
        assert_eq!(s.get("id"), f.get("id"));
        assert_eq!(f.get("bp").str(), "e");
        // Each end of the arrow lies in its slice on its thread, and in no
        // slice nested inside it.
        for (flow, slice) in [(s, &cause), (f, &effect)] {
            let (tid, ts) = (flow.get("tid").int(), micros(flow.get("ts")));
            assert_eq!(tid, slice.tid, "{:?}", flow);
            assert!(
                slice.start <= ts && ts < slice.end,
                "{:?} in {:?}",
                flow,
                slice
            );
            let inner = slices
                .iter()
                .filter(|o| o.tid == tid && o.depth > slice.depth)
                .find(|o| o.start <= ts && ts < o.end);
            assert!(inner.is_none(), "{:?} inside {:?}", flow, inner);
        }
        // The end, where its slice starts, comes after the slice's line:
        // a reader that meets both at one time keeps the file's order.
        let f_at = events.iter().position(|e| e == *f).unwrap();
        assert!(f_at > effect.at);
    }
}

#[test]
fn names_and_values_are_escaped() {
    const NASTY: &str = "q\"uote \\ new\nline\ttab \u{1}\u{1f}\u{7f} é ✓ \u{2028}";
    let (chrome, sink) = chrome();
    let c = chrome.clone();
    thread::Builder::new()
        .name(NASTY.into())
        .spawn(move || {
            collect::with(c, || {
                let span = ferrow::info_span!(target: "t\"a\nrget", "sp\"an\n\u{1}", s = NASTY, d = ?NASTY, text = Empty);
                let _entered = span.enter();
                span.record("text", field::display(NASTY));
                ferrow::info!(target: "t\"a\nrget", v = NASTY, "{}", NASTY);
            })
        })
        .unwrap()
        .join()
        .unwrap();
    chrome.finish();
    let events = read(&sink.text());
    let slice = &slices(&events)[0];
    assert_eq!(slice.name, "sp\"an\n\u{1}");
    assert_eq!(slice.cat, "t\"a\nrget");
    assert_eq!(slice.args["s"].str(), NASTY);
    assert_eq!(slice.args["d"].str(), format!("{:?}", NASTY));
    assert_eq!(slice.args["text"].str(), NASTY);
    let instant = phase(&events, "i")[0];
    assert_eq!(instant.get("name").str(), NASTY);
    assert_eq!(instant.get("cat").str(), "t\"a\nrget");
    assert_eq!(instant.get("args").get("v").str(), NASTY);
    assert_eq!(thread_names(&events)[&slice.tid], NASTY);
}

#[test]
fn records_replace_values_instead_of_repeating_keys() {
    let events = trace(|| {
        let span = ferrow::info_span!("s", a = 1, b = Empty, level = "mine");
        span.record("a", "one");
        span.record("b", 2).record("b", 3).record("a", 1.5);
        span.in_scope(|| {});
    });
    // The strict reader refuses repeated keys; the order is the fields'.
    let slice = phase(&events, "X")[0];
    let args: Vec<(&str, String)> = slice
        .get("args")
        .members()
        .iter()
        .map(|(k, v)| (k.as_str(), shown(v)))
        .collect();
    assert_eq!(
        args,
        [
            ("a", "number 1.5".to_owned()),
            ("level", "string mine".to_owned()),
            ("b", "number 3".to_owned()),
        ]
    );
}

#[test]
fn finish_ends_open_slices_and_then_nothing_is_written() {
    let (chrome, sink) = chrome();
    let (entered, go_on) = (Arc::new(Barrier::new(2)), Arc::new(Barrier::new(2)));
    let c = chrome.clone();
    let (e, g) = (entered.clone(), go_on.clone());
    let worker = thread::spawn(move || {
        collect::with(c, || {
            let held = ferrow::info_span!("held", n = Empty);
            let _outer = held.enter();
            let inner = ferrow::info_span!("held inner");
            let _inner = inner.enter();
            held.record("n", 5);
            e.wait();
            g.wait();
            // All of this comes after `finish`.
            ferrow::info!("late");
            ferrow::info_span!("late span").in_scope(|| {});
            held.record("n", 6);
        })
    });
    entered.wait();
    collect::with(chrome.clone(), || {
        let span = ferrow::info_span!("main open");
        let _entered = span.enter();
        chrome.finish();
        let finished = sink.text();
        go_on.wait();
        worker.join().unwrap();
        ferrow::info!("late on main");
        chrome.flush();
        chrome.finish();
        assert_eq!(sink.text(), finished, "nothing after finish");
    });
    drop(chrome); // dropping a finished output writes nothing either
    let events = read(&sink.text());
    let slices = slices(&events);
    let names: Vec<&str> = slices.iter().map(|s| s.name.as_str()).collect();
    assert_eq!(names, ["held", "held inner", "main open"]);
    // All end at the moment of `finish`, the inner one first.
    let ends: Vec<u64> = slices.iter().map(|s| s.end).collect();
    let (first, last) = (ends.iter().min().unwrap(), ends.iter().max().unwrap());
    assert!(last - first < 10, "{:?}", ends);
    assert!(ends[1] < ends[0]);
    assert_eq!(shown(&slices[0].args["n"]), "number 5");
    assert!(phase(&events, "i").is_empty());
}

#[test]
fn dropping_the_output_finishes_the_file() {
    let sink = Sink::default();
    let chrome = Arc::new(Chrome::new(sink.clone()));
    collect::with(chrome, || {
        ferrow::info_span!("s").in_scope(|| {});
        ferrow::debug!("filtered out at the default level");
    });
    // The last handle to the collector is gone: the file is whole.
    let events = read(&sink.text());
    assert_eq!(named(&slices(&events), "s").len(), 1);
    assert!(phase(&events, "i").is_empty());
}

/// Fails every write, counting the attempts.
#[derive(Clone, Default)]
struct Broken(Arc<Mutex<usize>>);

impl Write for Broken {
    fn write(&mut self, _: &[u8]) -> io::Result<usize> {
        *self.0.lock().unwrap() += 1;
        Err(io::Error::new(io::ErrorKind::Other, "disk full"))
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

#[test]
fn a_failing_writer_stops_the_output_without_panicking() {
    let broken = Broken::default();
    let chrome = Arc::new(Chrome::new(broken.clone()));
    collect::with(chrome.clone(), || {
        let span = ferrow::info_span!("s");
        span.in_scope(|| ferrow::info!("one"));
        chrome.flush();
        let attempts = *broken.0.lock().unwrap();
        assert_eq!(attempts, 1);
        for _ in 0..2000 {
            span.in_scope(|| {
                ferrow::info!(padding = "more than a buffer of lines, written nowhere")
            });
        }
        chrome.flush();
        chrome.finish();
        assert_eq!(
            *broken.0.lock().unwrap(),
            attempts,
            "no write after the failure"
        );
    });
}

#[test]
fn the_reader_is_strict() {
    for good in [r#"{"a":[1,-0.5e+3,true,null,"\u0001\n"]}"#, "0", "[ ]"] {
        assert!(json::parse(good).is_ok(), "{}", good);
    }
    for bad in [
        r#"{"a":1,"a":2}"#,
        "\"raw\u{1}\"",
        "01",
        "1.",
        "+1",
        ".5",
        "NaN",
        "[1,]",
        "{\"a\":1} x",
        r#""\x""#,
    ] {
        assert!(json::parse(bad).is_err(), "{}", bad);
    }
}
