//! Many threads into one process-wide JSON output: nested spans and events
//! on eight threads, spans closed on other threads than the ones that made
//! them or as a thread exits, and futures that start on one thread and
//! finish two threads later, while another thread installs and removes
//! collectors of its own. The file must still be a valid log: every line
//! JSON, every span opened and closed once, enters and exits nested per
//! thread, every event there, under the parent it was emitted in.
//!
//! The output is installed for the whole process, so this file holds one
//! test.

mod support;

use std::cell::RefCell;
use std::collections::{BTreeMap, BTreeSet, HashMap};
use std::future::Future;
use std::pin::Pin;
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::mpsc::{channel, Receiver, Sender};
use std::sync::Arc;
use std::task::{Context, Waker};
use std::thread;

use ferrow::filter::Filter;
use ferrow::testing::Capture;
use ferrow::{Instrument, Level, Span};
use support::json::{self, Json};
use support::polling::{NoWake, Yield};

const THREADS: u64 = 8;
/// Rounds of nested spans per thread.
const ROUNDS: u64 = 150;
/// Futures each thread starts.
const TASKS: u64 = 20;
/// Events per round: one in each of the three nested spans, one at the
/// top.
const EVENTS_PER_ROUND: u64 = 4;
/// Events per future: before its first wait and after each of the two.
const EVENTS_PER_TASK: u64 = 3;

type Task = Pin<Box<dyn Future<Output = ()> + Send>>;

/// What threads hand each other: a future polled once already, and how
/// many more threads it is to visit; or a span to drop.
enum Message {
    Task(Task, u32),
    Close(Span),
}

/// A future of thread `t` whose three events each say which span they are
/// emitted in: `task`, entered by `Instrumented` on every poll.
fn task(t: u64, k: u64) -> Task {
    Box::pin(
        async move {
            ferrow::info!(t, k, step = 0u64, within = "task");
            Yield(false).await;
            ferrow::info!(t, k, step = 1u64, within = "task");
            Yield(false).await;
            {
                let inner = ferrow::debug_span!("task_inner", t, k);
                let _entered = inner.enter();
                ferrow::trace!(t, k, step = 2u64, within = "task_inner");
            }
        }
        .instrument(ferrow::info_span!("task", t, k)),
    )
}

fn poll_once(task: &mut Task, waker: &Waker) -> bool {
    task.as_mut()
        .poll(&mut Context::from_waker(waker))
        .is_ready()
}

thread_local! {
    /// A span each worker keeps until it exits.
    static KEPT: RefCell<Option<Span>> = const { RefCell::new(None) };
}

/// Spans each thread sends to the next one to drop.
fn spans_sent() -> u64 {
    (0..ROUNDS).filter(|r| r % 10 == 0).count() as u64
        + (0..ROUNDS).filter(|r| r % 7 == 0).count() as u64
}

/// Thread `t`: nested spans and events, then its futures, each polled once
/// and sent on; then what the thread before it sends: futures to poll once
/// more and send on, or to finish, and spans to drop.
fn worker(t: u64, inbox: Receiver<Message>, next: Sender<Message>) {
    let waker = Waker::from(Arc::new(NoWake));
    let mut n = 0u64;
    let mut event = |within: &str| {
        ferrow::info!(t, n, within = within);
        n += 1;
    };
    for round in 0..ROUNDS {
        let outer = ferrow::info_span!("outer", t, round, done = ferrow::field::Empty);
        {
            let _o = outer.enter();
            event("outer");
            let middle = ferrow::debug_span!("middle", t, round);
            let _m = middle.enter();
            event("middle");
            {
                let inner = ferrow::trace_span!("inner", t, round);
                let _i = inner.enter();
                event("inner");
                if round % 10 == 0 {
                    // Made and entered here; closed here or by the next
                    // thread, whichever drops its handle last.
                    next.send(Message::Close(inner.clone())).unwrap();
                }
            }
            outer.record("done", true);
        }
        event("root");
        if round % 7 == 0 {
            // Closed by the next thread.
            next.send(Message::Close(outer)).unwrap();
        }
    }
    // Closed as the thread exits, when thread-locals are torn down.
    KEPT.with(|kept| *kept.borrow_mut() = Some(ferrow::info_span!("kept", t)));
    for k in 0..TASKS {
        let mut task = task(t, k);
        assert!(!poll_once(&mut task, &waker), "a task is done too early");
        next.send(Message::Task(task, 1)).unwrap();
    }
    // From the thread before: its spans, its own tasks (one more thread to
    // visit) and those of the thread before it (to finish here).
    for _ in 0..spans_sent() + 2 * TASKS {
        match inbox.recv().unwrap() {
            Message::Close(span) => drop(span),
            Message::Task(mut task, 0) => while !poll_once(&mut task, &waker) {},
            Message::Task(mut task, hops) => {
                assert!(!poll_once(&mut task, &waker), "a task is done too early");
                next.send(Message::Task(task, hops - 1)).unwrap();
            }
        }
    }
}

/// Runs the workload into a JSON file and returns the file's text.
fn record_everything() -> String {
    let dir = std::env::temp_dir().join(format!("ferrow-threads-json-{}", std::process::id()));
    std::fs::create_dir_all(&dir).unwrap();
    let path = dir.join("log.json");
    let output: &'static ferrow::json::Json = Box::leak(Box::new(
        ferrow::json::Json::new(std::fs::File::create(&path).unwrap())
            .with_filter(Filter::at(Some(Level::TRACE))),
    ));
    ferrow::collect::set_global_static(output).unwrap();

    let (senders, receivers): (Vec<_>, Vec<_>) = (0..THREADS).map(|_| channel()).unzip();
    let workers: Vec<_> = receivers
        .into_iter()
        .enumerate()
        .map(|(t, inbox)| {
            let next = senders[(t + 1) % THREADS as usize].clone();
            thread::Builder::new()
                .name(format!("worker {}", t))
                .spawn(move || worker(t as u64, inbox, next))
                .unwrap()
        })
        .collect();
    // Meanwhile, thread collectors come and go on another thread: every
    // call site is asked again each time, while the workers use them.
    let stop = Arc::new(AtomicBool::new(false));
    let churn = {
        let stop = stop.clone();
        thread::spawn(move || {
            let mut rounds = 0;
            while rounds == 0 || !stop.load(Ordering::Relaxed) {
                let capture = Arc::new(Capture::at(Level::ERROR));
                ferrow::collect::with(capture.clone(), || {
                    ferrow::error!(rounds);
                    ferrow::info!("filtered out");
                });
                assert_eq!(capture.lines().len(), 1, "{:?}", capture.lines());
                rounds += 1;
            }
        })
    };
    for w in workers {
        w.join().unwrap();
    }
    stop.store(true, Ordering::Relaxed);
    churn.join().unwrap();
    output.finish();
    let text = std::fs::read_to_string(&path).unwrap();
    let _ = std::fs::remove_dir_all(&dir);
    text
}

/// What the log says about one span.
struct SpanSeen {
    name: String,
    parent: Option<u64>,
    fields: Json,
    made_on: u64,
    entered_on: BTreeSet<u64>,
    closed_on: Option<u64>,
}

fn field(fields: &Json, name: &str) -> u64 {
    fields
        .get(name)
        .as_u64()
        .unwrap_or_else(|| panic!("no number {} in {:?}", name, fields))
}

/// The id of a `new` line's `parent`, or of an event's: `None` for `null`.
fn parent_of(line: &Json) -> Option<u64> {
    match line.get("parent") {
        Json::Null => None,
        parent => Some(parent.as_u64().expect("a span id or null")),
    }
}

/// The span `parent` names, which must be open.
fn open_span<'a>(spans: &'a HashMap<u64, SpanSeen>, id: u64, line: &str) -> &'a SpanSeen {
    match spans.get(&id) {
        Some(span) if span.closed_on.is_none() => span,
        Some(_) => panic!("span {} is closed already: {}", id, line),
        None => panic!("span {} was never made: {}", id, line),
    }
}

#[test]
fn eight_threads_and_moving_futures_make_a_valid_log() {
    let text = record_everything();
    assert!(text.ends_with('\n'), "the last line is cut");

    let mut spans: HashMap<u64, SpanSeen> = HashMap::new();
    // Per thread, the spans entered there, innermost last.
    let mut entered: BTreeMap<u64, Vec<u64>> = BTreeMap::new();
    let mut events: BTreeSet<(u64, u64, u64)> = BTreeSet::new();
    let mut records = 0;
    for (number, line) in text.lines().enumerate() {
        let at = format!("line {}: {}", number + 1, line);
        assert!(
            !line.bytes().any(|b| b < 0x20),
            "a raw control character, {}",
            at
        );
        let v = json::parse(line).unwrap_or_else(|e| panic!("{}, {}", e, at));
        let thread = v.get("thread").as_u64().expect("a thread number");
        assert!(matches!(v.get("time_us"), Json::Number(_)), "{}", at);
        let id = v.get("id").as_u64();
        match v.get("type").as_str().expect("a type") {
            "new" => {
                let id = id.expect("an id");
                let parent = parent_of(&v);
                if let Some(parent) = parent {
                    open_span(&spans, parent, &at);
                }
                let seen = SpanSeen {
                    name: v.get("name").as_str().expect("a name").to_owned(),
                    parent,
                    fields: v.get("fields").clone(),
                    made_on: thread,
                    entered_on: BTreeSet::new(),
                    closed_on: None,
                };
                assert!(spans.insert(id, seen).is_none(), "span {} made twice", id);
            }
            "enter" => {
                let id = id.expect("an id");
                open_span(&spans, id, &at);
                spans.get_mut(&id).unwrap().entered_on.insert(thread);
                entered.entry(thread).or_default().push(id);
            }
            "exit" => {
                let id = id.expect("an id");
                open_span(&spans, id, &at);
                let innermost = entered.entry(thread).or_default().pop();
                assert_eq!(innermost, Some(id), "exit of a span not innermost, {}", at);
            }
            "record" => {
                open_span(&spans, id.expect("an id"), &at);
                assert_eq!(v.get("fields").get("done"), &Json::Bool(true), "{}", at);
                records += 1;
            }
            "close" => {
                let id = id.expect("an id");
                open_span(&spans, id, &at);
                let still_entered = entered.values().any(|stack| stack.contains(&id));
                assert!(!still_entered, "closed while entered, {}", at);
                spans.get_mut(&id).unwrap().closed_on = Some(thread);
            }
            "event" => {
                let fields = v.get("fields");
                let within = fields.get("within").as_str().expect("within");
                let t = field(fields, "t");
                let parent = parent_of(&v).map(|p| open_span(&spans, p, &at));
                match parent {
                    None => assert_eq!(within, "root", "{}", at),
                    Some(parent) => {
                        assert_eq!(parent.name, within, "{}", at);
                        assert_eq!(field(&parent.fields, "t"), t, "{}", at);
                    }
                }
                let key = match fields.get("n").as_u64() {
                    Some(n) => (t, n, u64::MAX),
                    None => {
                        let (k, step) = (field(fields, "k"), field(fields, "step"));
                        if let Some(parent) = parent {
                            assert_eq!(field(&parent.fields, "k"), k, "{}", at);
                        }
                        (t, k, step)
                    }
                };
                assert!(events.insert(key), "an event twice, {}", at);
            }
            other => panic!("unknown type {:?}, {}", other, at),
        }
    }

    // Every enter has its exit, every span its close.
    for (thread, stack) in &entered {
        assert!(
            stack.is_empty(),
            "thread {} ends inside {:?}",
            thread,
            stack
        );
    }
    let threads: BTreeSet<u64> = spans.values().map(|s| s.made_on).collect();
    assert_eq!(threads.len() as u64, THREADS, "threads {:?}", threads);
    assert_eq!(spans.len() as u64, THREADS * (3 * ROUNDS + 2 * TASKS + 1));
    assert_eq!(records, THREADS * ROUNDS);

    // Each span under the one it was made in.
    let want_parent = |name: &str| match name {
        "outer" | "task" | "kept" => None,
        "middle" => Some("outer"),
        "inner" => Some("middle"),
        "task_inner" => Some("task"),
        other => panic!("no span {:?} is made", other),
    };
    let mut outer_moved = 0;
    for (id, span) in &spans {
        assert!(
            span.closed_on.is_some(),
            "span {} {} never closed",
            id,
            span.name
        );
        let parent = span.parent.map(|p| &spans[&p]);
        assert_eq!(
            parent.map(|p| p.name.as_str()),
            want_parent(&span.name),
            "span {}",
            id
        );
        if let Some(parent) = parent {
            assert_eq!(field(&parent.fields, "t"), field(&span.fields, "t"));
            // A future's inner span is made on the thread that finishes it.
            let made_on = match span.name.as_str() {
                "task_inner" => parent.closed_on.unwrap(),
                _ => parent.made_on,
            };
            assert_eq!(span.made_on, made_on, "span {}", id);
        }
        match span.name.as_str() {
            // Polled on three threads, finished (and dropped) on the last.
            "task" => {
                assert_eq!(
                    span.entered_on.len(),
                    3,
                    "task {} entered on {:?}",
                    id,
                    span.entered_on
                );
                assert_ne!(span.closed_on, Some(span.made_on), "task {}", id);
            }
            "outer" if span.closed_on != Some(span.made_on) => outer_moved += 1,
            _ => {}
        }
    }
    let sent = (0..ROUNDS).filter(|r| r % 7 == 0).count() as u64;
    assert_eq!(
        outer_moved,
        THREADS * sent,
        "outer spans closed by another thread"
    );

    // Every event, once.
    let mut want = BTreeSet::new();
    for t in 0..THREADS {
        want.extend((0..EVENTS_PER_ROUND * ROUNDS).map(|n| (t, n, u64::MAX)));
        for k in 0..TASKS {
            want.extend((0..EVENTS_PER_TASK).map(|step| (t, k, step)));
        }
    }
    let missing: Vec<_> = want.difference(&events).take(5).collect();
    let extra: Vec<_> = events.difference(&want).take(5).collect();
    assert!(
        missing.is_empty() && extra.is_empty(),
        "missing {:?}, extra {:?}",
        missing,
        extra
    );
}
