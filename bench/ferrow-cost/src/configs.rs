//! The configurations, each measured in a process of its own (a
//! process-wide collector is installed once and stays): what each one
//! installs, and which variants it times.

use std::fs::File;
use std::hint::black_box;
use std::io::{self, BufWriter, Write};
use std::ops::Range;
use std::path::Path;
use std::rc::Rc;
use std::sync::{mpsc, Arc};
use std::thread;
use std::time::Instant;

use ferrow::collect::{self, Collector, Event, Metadata, NewSpan};
use ferrow::filter::Filter;
use ferrow::fmt::Pretty;
use ferrow::json::Json;
use ferrow::{Id, Level};

use crate::measure::Variant;
use crate::subjects::{self, KEY};

/// Every configuration, in the order of the table.
pub const ALL: &[&str] = &[
    "bare",
    "filtered",
    "nothing",
    "json",
    "writeln-json",
    "pretty",
    "writeln-pretty",
    "outputs",
    "cliff-nothing",
    "cliff-json",
];

/// Every configuration of this build: [`ALL`], and the exporter's with the
/// `otlp` feature.
pub fn all() -> Vec<&'static str> {
    #[allow(unused_mut)]
    let mut all = ALL.to_vec();
    #[cfg(feature = "otlp")]
    all.extend_from_slice(crate::otlp::ALL);
    all
}

/// The configurations that write files, each with the one it is compared
/// with.
pub const FILE_PAIRS: &[(&str, &str)] = &[("json", "writeln-json"), ("pretty", "writeln-pretty")];

/// The configuration that writes both file outputs at once, through one
/// `collect::Outputs`, and the two it is compared with.
pub const BOTH: (&str, &str, &str) = ("outputs", "json", "pretty");

/// The configurations of the thread-collector cliff, each with the
/// process-wide collector it measures.
pub const CLIFFS: &[(&str, &str)] = &[
    ("cliff-nothing", "collector that does nothing"),
    ("cliff-json", "json into a file"),
];

/// A collector that wants everything and does nothing.
struct Nothing;

impl Collector for Nothing {
    fn enabled(&self, _: &Metadata<'_>) -> bool {
        true
    }
    fn new_span(&self, _: &NewSpan<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
}

/// `n` calls of `f`, its arguments and result hidden from the optimiser.
macro_rules! calls {
    ($f:path) => {
        |n: u64| {
            for i in 0..n {
                black_box($f(black_box(i), black_box(KEY)));
            }
        }
    };
}

/// The six call variants: plain, `#[instrument]`, `#[instrument(level =
/// "trace", ret)]`, each inlinable and `#[inline(never)]`.
fn call_variants() -> Vec<Variant> {
    vec![
        Variant::new("plain", calls!(subjects::plain)),
        Variant::new("instr", calls!(subjects::instr)),
        Variant::new("instr_ret", calls!(subjects::instr_ret)),
        Variant::new("plain_ni", calls!(subjects::plain_ni)),
        Variant::new("instr_ni", calls!(subjects::instr_ni)),
        Variant::new("instr_ret_ni", calls!(subjects::instr_ret_ni)),
    ]
}

fn install(collector: &'static dyn Collector) {
    collect::set_global_static(collector).expect("the first collector of this process");
}

/// What a configuration times, in which phases (ranges of `variants`, one
/// after the other; `None`: all in turn), and what ends it (writing out
/// what an output still buffers).
pub struct Setup {
    pub variants: Vec<Variant>,
    pub phases: Option<Vec<Range<usize>>>,
    pub finish: Box<dyn FnOnce()>,
}

impl Setup {
    pub fn new(variants: Vec<Variant>, finish: Box<dyn FnOnce()>) -> Setup {
        Setup {
            variants,
            phases: None,
            finish,
        }
    }
}

/// Another thread, parked on a channel, that installs a collector of its
/// own with `collect::set_scoped` and removes it again on request.
struct OtherThread {
    requests: mpsc::Sender<bool>,
    done: mpsc::Receiver<()>,
}

impl OtherThread {
    fn start() -> OtherThread {
        let (requests, asked) = mpsc::channel::<bool>();
        let (told, done) = mpsc::channel();
        thread::Builder::new()
            .name("other".into())
            .spawn(move || {
                let mut guard = None;
                for install in asked {
                    if install {
                        guard.get_or_insert_with(|| collect::set_scoped(Nothing));
                    } else {
                        guard = None;
                    }
                    let _ = told.send(());
                }
            })
            .expect("starting the other thread");
        OtherThread { requests, done }
    }

    /// Installs (`true`) or removes (`false`) the other thread's
    /// collector, and waits until it has.
    fn set(&self, install: bool) {
        self.requests.send(install).expect("the other thread");
        self.done.recv().expect("the other thread");
    }
}

/// The cliff: a span and an event into the process-wide collector on
/// this thread, first with no other collector anywhere, then in turn
/// while the other thread holds one of its own and after it removed it.
fn cliff(finish: Box<dyn FnOnce()>) -> Setup {
    let other = Rc::new(OtherThread::start());
    let (install, remove) = (other.clone(), other);
    Setup {
        variants: vec![
            Variant::new("alone", calls!(subjects::step)),
            Variant::new("scoped", calls!(subjects::step)).before(move || install.set(true)),
            Variant::new("after", calls!(subjects::step)).before(move || remove.set(false)),
        ],
        phases: Some(vec![0..1, 1..3]),
        finish,
    }
}

/// Installs `config`; the file configurations write to `path`.
pub fn set_up(config: &str, path: &Path) -> io::Result<Setup> {
    #[cfg(feature = "otlp")]
    if let Some(setup) = crate::otlp::set_up(config, path)? {
        return Ok(setup);
    }
    let nothing_to_finish: Box<dyn FnOnce()> = Box::new(|| {});
    let setup = match config {
        "bare" => Setup::new(call_variants(), nothing_to_finish),
        "filtered" => {
            // Spans are INFO and TRACE: a filter at WARN drops them all.
            let json = Json::new(io::sink()).with_filter(Filter::at(Some(Level::WARN)));
            install(Box::leak(Box::new(json)));
            Setup::new(call_variants(), nothing_to_finish)
        }
        "nothing" => {
            install(&Nothing);
            Setup::new(call_variants(), nothing_to_finish)
        }
        "json" => {
            let json: &'static Json = Box::leak(Box::new(
                Json::new(File::create(path)?).with_filter(Filter::at(Some(Level::INFO))),
            ));
            install(json);
            Setup::new(
                vec![Variant::new("span", calls!(subjects::work))],
                Box::new(move || json.finish()),
            )
        }
        "pretty" => {
            let pretty: &'static Pretty = Box::leak(Box::new(
                Pretty::new(File::create(path)?).with_filter(Filter::at(Some(Level::INFO))),
            ));
            install(pretty);
            Setup::new(
                vec![Variant::new("span", calls!(subjects::work))],
                Box::new(move || pretty.finish()),
            )
        }
        "writeln-json" => {
            let out = by_hand_file(path)?;
            let start = Instant::now();
            let mut id = 0;
            let mut ids = subjects::Ids::new(start.elapsed().as_nanos() as u64 ^ KEY);
            let batch = {
                let out = out.clone();
                move |n: u64| {
                    let mut out = out.borrow_mut();
                    for i in 0..n {
                        id += 1;
                        let r = subjects::work_json_by_hand(
                            &mut *out,
                            start,
                            id,
                            &mut ids,
                            black_box(i),
                            black_box(KEY),
                        );
                        black_box(r.expect("writing the benchmark's file"));
                    }
                }
            };
            Setup::new(
                vec![Variant::new("span", batch)],
                Box::new(move || flush(&out)),
            )
        }
        "writeln-pretty" => {
            let out = by_hand_file(path)?;
            let batch = {
                let out = out.clone();
                move |n: u64| {
                    let mut out = out.borrow_mut();
                    for i in 0..n {
                        let r =
                            subjects::work_pretty_by_hand(&mut *out, black_box(i), black_box(KEY));
                        black_box(r.expect("writing the benchmark's file"));
                    }
                }
            };
            Setup::new(
                vec![Variant::new("span", batch)],
                Box::new(move || flush(&out)),
            )
        }
        "outputs" => {
            let json = Arc::new(
                Json::new(File::create(path.with_extension("json"))?)
                    .with_filter(Filter::at(Some(Level::INFO))),
            );
            let pretty = Arc::new(
                Pretty::new(File::create(path.with_extension("pretty"))?)
                    .with_filter(Filter::at(Some(Level::INFO))),
            );
            let outputs = collect::Outputs::new()
                .with(json.clone())
                .with(pretty.clone());
            collect::set_global(outputs).expect("the first collector of this process");
            Setup::new(
                vec![Variant::new("span", calls!(subjects::work))],
                Box::new(move || {
                    json.finish();
                    pretty.finish();
                }),
            )
        }
        "cliff-nothing" => {
            install(&Nothing);
            cliff(nothing_to_finish)
        }
        "cliff-json" => {
            let json: &'static Json = Box::leak(Box::new(
                Json::new(File::create(path)?).with_filter(Filter::at(Some(Level::INFO))),
            ));
            install(json);
            cliff(Box::new(move || json.finish()))
        }
        other => {
            return Err(io::Error::new(
                io::ErrorKind::InvalidInput,
                format!("no configuration {:?}", other),
            ))
        }
    };
    Ok(setup)
}

type Shared = std::rc::Rc<std::cell::RefCell<BufWriter<File>>>;

/// The baseline's file, buffered as ferrow's outputs buffer theirs (64 KiB
/// before a write), so that both make the same number of system calls.
fn by_hand_file(path: &Path) -> io::Result<Shared> {
    Ok(std::rc::Rc::new(std::cell::RefCell::new(
        BufWriter::with_capacity(64 * 1024, File::create(path)?),
    )))
}

fn flush(out: &Shared) {
    out.borrow_mut()
        .flush()
        .expect("writing the benchmark's file");
}
