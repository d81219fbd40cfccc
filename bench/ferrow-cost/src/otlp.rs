//! The OpenTelemetry exporter's configurations: a span exported on the
//! application thread with the collector up, down and slow, the
//! exporter's throughput end to end, and its memory with the collector
//! down. The collector at the other end is a small HTTP/1.1 server of
//! this benchmark on 127.0.0.1, which reads each request whole and
//! answers 200 with an empty body (an empty protobuf response).

use std::io::{self, BufRead, BufReader, Read, Write};
use std::net::{TcpListener, TcpStream};
use std::path::Path;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Arc;
use std::thread;
use std::time::Duration;

use ferrow::collect;
use ferrow::otlp::{Otlp, Settings};

use crate::configs::Setup;
use crate::measure::Variant;
use crate::subjects::{self, KEY};
use std::hint::black_box;

/// The configurations here, in the order of the table.
#[cfg(not(feature = "gzip"))]
pub const ALL: &[&str] = &[
    "otlp",
    "otlp-down",
    "otlp-slow",
    "otlp-throughput",
    "otlp-head-dropped",
    "otlp-pending",
];
/// The configurations here, in the order of the table; `otlp-gzip` is
/// `otlp` with gzip bodies.
#[cfg(feature = "gzip")]
pub const ALL: &[&str] = &[
    "otlp",
    "otlp-gzip",
    "otlp-down",
    "otlp-slow",
    "otlp-throughput",
    "otlp-head-dropped",
    "otlp-pending",
];

/// How long the slow collector waits before it answers each request.
const SLOW: Duration = Duration::from_millis(20);

/// Room for every span of a timed batch (a batch lasts about 2 ms; at
/// 100 ns a span that is 20,000 spans, and calibration may double it), so
/// that the timed spans are queued, not dropped, whatever the collector
/// does meanwhile.
const QUEUE: usize = 1 << 17;

/// What the receiver has taken in.
#[derive(Default)]
pub struct Received {
    pub requests: AtomicU64,
    pub bytes: AtomicU64,
}

/// Starts the receiver on a free port of 127.0.0.1, each connection on a
/// thread of its own, waiting `delay` before each answer; returns its
/// base URL.
pub fn receiver(delay: Duration, received: Arc<Received>) -> io::Result<String> {
    let listener = TcpListener::bind("127.0.0.1:0")?;
    let url = format!("http://{}", listener.local_addr()?);
    thread::Builder::new()
        .name("receiver".into())
        .spawn(move || {
            for stream in listener.incoming().flatten() {
                let received = received.clone();
                let _ = thread::Builder::new()
                    .name("receiver-conn".into())
                    .spawn(move || serve(stream, delay, &received));
            }
        })?;
    Ok(url)
}

/// Reads requests from one connection until it closes, and answers each.
fn serve(stream: TcpStream, delay: Duration, received: &Received) {
    let _ = stream.set_nodelay(true);
    let mut out = match stream.try_clone() {
        Ok(out) => out,
        Err(_) => return,
    };
    let mut input = BufReader::with_capacity(64 * 1024, stream);
    let mut line = String::new();
    let mut body = Vec::new();
    loop {
        // The request line and the headers, up to the empty line.
        let mut length = 0usize;
        let mut first = true;
        loop {
            line.clear();
            match input.read_line(&mut line) {
                Ok(0) | Err(_) => return,
                Ok(_) => {}
            }
            let text = line.trim_end();
            if text.is_empty() {
                if first {
                    continue;
                }
                break;
            }
            first = false;
            if let Some((name, value)) = text.split_once(':') {
                if name.trim().eq_ignore_ascii_case("content-length") {
                    length = value.trim().parse().unwrap_or(0);
                }
            }
        }
        body.resize(length, 0);
        if input.read_exact(&mut body).is_err() {
            return;
        }
        received.requests.fetch_add(1, Ordering::Relaxed);
        received.bytes.fetch_add(length as u64, Ordering::Relaxed);
        if !delay.is_zero() {
            thread::sleep(delay);
        }
        let answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-protobuf\r\nContent-Length: 0\r\n\r\n";
        if out.write_all(answer.as_bytes()).is_err() {
            return;
        }
    }
}

/// A base URL where nothing listens: a port the system just gave out and
/// took back.
pub fn nobody() -> io::Result<String> {
    let listener = TcpListener::bind("127.0.0.1:0")?;
    let url = format!("http://{}", listener.local_addr()?);
    drop(listener);
    Ok(url)
}

/// The exporter to `url`, installed for the process, with a queue for
/// every timed span and `timeout` for a batch and for `flush`; gzip
/// bodies if `gzip`.
fn install(url: &str, queue: usize, timeout: Duration, gzip: bool) -> &'static Otlp {
    install_with(url, queue, timeout, |settings| {
        if gzip {
            settings.compression(ferrow::otlp::Compression::Gzip)
        } else {
            settings
        }
    })
}

/// [`install`], with `sampling` applied to the settings.
fn install_with(
    url: &str,
    queue: usize,
    timeout: Duration,
    sampling: impl FnOnce(Settings) -> Settings,
) -> &'static Otlp {
    let settings = sampling(
        Settings::new()
            .endpoint(url)
            .service_name("ferrow-cost")
            .max_queue_size(queue)
            .export_timeout(timeout),
    );
    let otlp: &'static Otlp = Box::leak(Box::new(Otlp::new(settings)));
    collect::set_global_static(otlp).expect("the first collector of this process");
    otlp
}

/// Installs `config`.
pub fn set_up(config: &str, _path: &Path) -> io::Result<Option<Setup>> {
    let received = Arc::new(Received::default());
    let (url, timeout) = match config {
        "otlp" | "otlp-gzip" | "otlp-throughput" => {
            (receiver(Duration::ZERO, received)?, Duration::from_secs(10))
        }
        "otlp-down" => (nobody()?, Duration::from_millis(100)),
        "otlp-slow" => (receiver(SLOW, received)?, Duration::from_millis(100)),
        "otlp-head-dropped" | "otlp-pending" => {
            (receiver(Duration::ZERO, received)?, Duration::from_secs(10))
        }
        _ => return Ok(None),
    };
    // Every trace dropped by the head sampler: with no tail rule its spans
    // are not recorded; with one, each is recorded and held until its
    // root (here the span itself) closes with no rule matched.
    let otlp = match config {
        "otlp-head-dropped" => install_with(&url, QUEUE, timeout, |s| s.sampler("always_off")),
        "otlp-pending" => install_with(&url, QUEUE, timeout, |s| {
            s.sampler("always_off").sample_keep("errors")
        }),
        _ => install(&url, QUEUE, timeout, config == "otlp-gzip"),
    };
    let finish: Box<dyn FnOnce()> = Box::new(move || {
        otlp.finish();
    });
    let variant = if config == "otlp-throughput" {
        // End to end: the spans made, then sent and answered.
        Variant::new("span", move |n: u64| {
            for i in 0..n {
                black_box(subjects::work(black_box(i), black_box(KEY)));
            }
            otlp.flush();
        })
    } else {
        // The application thread only: every batch starts with the
        // queue emptied (or, with the collector down or slow, with what
        // the export timeout let go), outside the time.
        Variant::new("span", move |n: u64| {
            for i in 0..n {
                black_box(subjects::work(black_box(i), black_box(KEY)));
            }
        })
        .before(move || {
            otlp.flush();
        })
    };
    Ok(Some(Setup::new(vec![variant], finish)))
}

/// The CPU time a thread of this process has used so far, by its name,
/// in nanoseconds (user and system, from /proc/self/task/*/stat, counted
/// in clock ticks of 10 ms).
fn thread_cpu_ns(name: &str) -> Option<u64> {
    let mut total = None;
    for entry in std::fs::read_dir("/proc/self/task").ok()?.flatten() {
        let stat = match std::fs::read_to_string(entry.path().join("stat")) {
            Ok(stat) => stat,
            Err(_) => continue,
        };
        // `pid (comm) state ...`: the name may hold spaces, not `)`.
        let (open, close) = (stat.find('(')?, stat.rfind(')')?);
        if &stat[open + 1..close] != name {
            continue;
        }
        let fields: Vec<&str> = stat[close + 2..].split(' ').collect();
        // utime and stime are the 14th and 15th fields of the line, the
        // 12th and 13th after the name.
        let ticks: u64 =
            fields.get(11)?.parse::<u64>().ok()? + fields.get(12)?.parse::<u64>().ok()?;
        *total.get_or_insert(0) += ticks * 10_000_000;
    }
    total
}

/// What `exporter` measured: spans made, wall nanoseconds from the first
/// span to the last answer, the CPU nanoseconds of the exporter's thread
/// and of this one, and the bytes the receiver took in.
pub struct Exported {
    pub spans: u64,
    pub wall_ns: u64,
    pub exporter_cpu_ns: u64,
    pub app_cpu_ns: u64,
    pub bytes: u64,
    pub requests: u64,
}

/// The exporter's own cost: `spans` spans in batches of `batch`, each
/// batch flushed to the receiver that discards, and the CPU time of the
/// exporter's thread (`ferrow-otlp`) over all of them: encoding (and
/// compressing, if `gzip`), sending, reading the answers. With `rules`,
/// `FERROW_SAMPLE_KEEP=errors` is set (every trace is kept by the head
/// sampler still: its spans take the way of a kept trace).
pub fn exporter(spans: u64, batch: u64, gzip: bool, rules: bool) -> io::Result<Exported> {
    let received = Arc::new(Received::default());
    let url = receiver(Duration::ZERO, received.clone())?;
    let otlp = install_with(&url, QUEUE, Duration::from_secs(10), |settings| {
        let settings = if gzip {
            settings.compression(ferrow::otlp::Compression::Gzip)
        } else {
            settings
        };
        if rules {
            settings.sample_keep("errors")
        } else {
            settings
        }
    });
    // This thread is the main one, which has the process's name.
    let me = std::fs::read_to_string("/proc/self/comm").unwrap_or_default();
    let me = me.trim_end().to_owned();
    // The exporter's thread starts with the collector; the first span
    // also registers its call site.
    black_box(subjects::work(black_box(0), black_box(KEY)));
    otlp.flush();
    let (exporter0, app0) = (thread_cpu_ns("ferrow-otlp"), thread_cpu_ns(&me));
    let (requests0, bytes0) = (
        received.requests.load(Ordering::Relaxed),
        received.bytes.load(Ordering::Relaxed),
    );
    let start = std::time::Instant::now();
    let mut made = 0;
    while made < spans {
        for _ in 0..batch.min(spans - made) {
            black_box(subjects::work(black_box(made), black_box(KEY)));
            made += 1;
        }
        otlp.flush();
    }
    let wall_ns = start.elapsed().as_nanos() as u64;
    let (exporter1, app1) = (thread_cpu_ns("ferrow-otlp"), thread_cpu_ns(&me));
    let missing = || {
        io::Error::new(
            io::ErrorKind::Other,
            "no ferrow-otlp thread in /proc/self/task",
        )
    };
    let exported = Exported {
        spans: made,
        wall_ns,
        exporter_cpu_ns: exporter1.ok_or_else(missing)? - exporter0.ok_or_else(missing)?,
        app_cpu_ns: app1.unwrap_or(0) - app0.unwrap_or(0),
        bytes: received.bytes.load(Ordering::Relaxed) - bytes0,
        requests: received.requests.load(Ordering::Relaxed) - requests0,
    };
    otlp.finish();
    Ok(exported)
}

/// The process's peak resident memory (VmHWM), in KiB.
fn peak_kib() -> u64 {
    let status = std::fs::read_to_string("/proc/self/status").unwrap_or_default();
    status
        .lines()
        .find_map(|l| l.strip_prefix("VmHWM:"))
        .and_then(|v| v.trim().trim_end_matches("kB").trim().parse().ok())
        .unwrap_or(0)
}

/// With the collector down and the queue at its default size, the peak
/// memory before any span and after each count of spans in `counts`
/// (cumulative): it should stop growing once the queue is full.
pub fn memory(counts: &[u64]) -> io::Result<Vec<(u64, u64)>> {
    let settings = Settings::new()
        .endpoint(&nobody()?)
        .export_timeout(Duration::from_millis(100));
    let otlp: &'static Otlp = Box::leak(Box::new(Otlp::new(settings)));
    collect::set_global_static(otlp).expect("the first collector of this process");
    let mut peaks = vec![(0, peak_kib())];
    let mut made = 0;
    for &count in counts {
        while made < count {
            black_box(subjects::work(black_box(made), black_box(KEY)));
            made += 1;
        }
        peaks.push((made, peak_kib()));
    }
    otlp.finish();
    Ok(peaks)
}

/// One request for the flight recorder's figures: an info span with two
/// info children, three debug spans and two debug events under it; the
/// ones where `fail` ends with an error.
fn detailed_request(n: u64, fail: bool) {
    let root = ferrow::info_span!("request", n);
    let _entered = root.enter();
    for step in 0..2u64 {
        let child = ferrow::info_span!("step", step);
        let _in_child = child.enter();
        let query = ferrow::debug_span!("query", step, rows = 3u64);
        query.in_scope(|| ferrow::debug!(rows = 3u64, "fetched"));
    }
    drop(ferrow::debug_span!("cache", hit = false));
    ferrow::debug!("between the steps");
    if fail {
        ferrow::error!(n, "the request failed");
    }
}

/// The bytes sent for `requests` requests of which one in a hundred
/// fails, under three settings: head sampling at `ratio` alone; the same
/// with `FERROW_SAMPLE_KEEP=errors` and `FERROW_SAMPLE_DETAIL=debug`; and
/// the failing requests alone at full detail (no trace kept by the head).
pub fn detail_bytes(requests: u64, ratio: f64) -> io::Result<[u64; 3]> {
    let mut bytes = [0; 3];
    for (at, shape) in bytes.iter_mut().enumerate() {
        let received = Arc::new(Received::default());
        let url = receiver(Duration::ZERO, received.clone())?;
        let settings = Settings::new()
            .endpoint(&url)
            .service_name("ferrow-cost")
            .max_queue_size(QUEUE)
            .export_timeout(Duration::from_secs(10));
        let settings = match at {
            0 => settings.sampler("traceidratio").sampler_ratio(ratio),
            1 => settings
                .sampler("traceidratio")
                .sampler_ratio(ratio)
                .sample_keep("errors")
                .sample_detail(ferrow::Level::DEBUG),
            _ => settings
                .sampler("always_off")
                .sample_keep("errors")
                .sample_detail(ferrow::Level::DEBUG),
        };
        let otlp = Arc::new(Otlp::new(settings));
        collect::with(otlp.clone(), || {
            for n in 0..requests {
                detailed_request(n, n % 100 == 0);
                if n % 1024 == 0 {
                    otlp.flush();
                }
            }
        });
        otlp.finish();
        *shape = received.bytes.load(Ordering::Relaxed);
    }
    Ok(bytes)
}
