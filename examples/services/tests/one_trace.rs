//! Runs the services for real, their JSON lines written into a directory
//! of the test's own, and reads both processes' lines back: one trace per
//! request, across the two processes.

#[path = "../../../tests/support/json.rs"]
#[allow(dead_code)]
mod json;

use std::collections::{HashMap, HashSet};
use std::fs::{self, File};
use std::io::{Read, Write};
use std::net::{Ipv4Addr, SocketAddr, TcpListener, TcpStream};
use std::path::{Path, PathBuf};
use std::process::{Child, Command, ExitStatus, Stdio};
use std::thread;
use std::time::{Duration, Instant};

use json::Json;

const SERVICES: &str = env!("CARGO_BIN_EXE_services");
/// Far longer than a run takes: only a hang reaches it.
const HANG: Duration = Duration::from_secs(30);

/// A directory of the test's own, removed when the test passes and kept,
/// for a look, when it fails.
struct Scratch(PathBuf);

impl Scratch {
    fn new(name: &str) -> Scratch {
        let dir = std::env::temp_dir().join(format!("services-{}-{}", name, std::process::id()));
        let _ = fs::remove_dir_all(&dir);
        fs::create_dir_all(&dir).unwrap();
        Scratch(dir)
    }

    fn path(&self, name: &str) -> PathBuf {
        self.0.join(name)
    }
}

impl Drop for Scratch {
    fn drop(&mut self) {
        if thread::panicking() {
            eprintln!("the files of the failed test are in {}", self.0.display());
        } else {
            let _ = fs::remove_dir_all(&self.0);
        }
    }
}

/// The program with JSON lines into `json_file` and nothing else from the
/// environment of the test, run in `dir` with its output into files there.
fn services(dir: &Scratch, json_file: &str, args: &[&str]) -> Command {
    let mut command = Command::new(SERVICES);
    for (name, _) in std::env::vars_os() {
        if name.to_string_lossy().starts_with("FERROW_") {
            command.env_remove(name);
        }
    }
    command
        .args(args)
        .current_dir(&dir.0)
        .env("FERROW_FORMAT", "json")
        .env("FERROW_OUTPUT_JSON", dir.path(json_file))
        .stdin(Stdio::null())
        .stdout(File::create(dir.path(&format!("{}.stdout", json_file))).unwrap())
        .stderr(File::create(dir.path(&format!("{}.stderr", json_file))).unwrap());
    command
}

/// Waits for `child` to exit; kills it and fails if it hangs.
fn wait(child: &mut Child) -> ExitStatus {
    let deadline = Instant::now() + HANG;
    loop {
        if let Some(status) = child.try_wait().unwrap() {
            return status;
        }
        if Instant::now() > deadline {
            let _ = child.kill();
            let _ = child.wait();
            panic!("the process did not exit within {:?}", HANG);
        }
        thread::sleep(Duration::from_millis(10));
    }
}

/// Every line of a JSON-lines file, each read strictly.
fn json_lines(path: &Path) -> Vec<Json> {
    let text = fs::read_to_string(path).unwrap_or_else(|e| panic!("{}: {}", path.display(), e));
    assert!(text.ends_with('\n'), "{}: a cut last line", path.display());
    text.lines()
        .map(|line| {
            json::parse(line).unwrap_or_else(|e| panic!("{}: {}\n{}", path.display(), e, line))
        })
        .collect()
}

/// A span as its `new` line tells it.
#[derive(Clone, Debug)]
struct SpanLine {
    id: u64,
    parent: Option<u64>,
    name: String,
    trace_id: String,
    span_id: String,
    parent_span_id: Option<String>,
    fields: Json,
}

fn spans(lines: &[Json]) -> Vec<SpanLine> {
    lines
        .iter()
        .filter(|line| line.get("type").as_str() == Some("new"))
        .map(|line| SpanLine {
            id: line.get("id").int(),
            parent: line.get("parent").as_u64(),
            name: line.get("name").str().to_owned(),
            trace_id: line.get("trace_id").str().to_owned(),
            span_id: line.get("span_id").str().to_owned(),
            parent_span_id: line.get("parent_span_id").as_str().map(str::to_owned),
            fields: line.get("fields").clone(),
        })
        .collect()
}

fn is_id(text: &str, digits: usize) -> bool {
    text.len() == digits
        && text.bytes().all(|b| matches!(b, b'0'..=b'9' | b'a'..=b'f'))
        && text.bytes().any(|b| b != b'0')
}

/// The ids of every line are well formed, and within one process a span
/// is in its local parent's trace, with that parent's span id as its
/// `parent_span_id`, and an event carries the ids of the span it is in.
fn check_ids_within_a_process(what: &str, lines: &[Json]) {
    let spans = spans(lines);
    let by_id: HashMap<u64, &SpanLine> = spans.iter().map(|s| (s.id, s)).collect();
    for line in lines {
        for (key, digits) in [("trace_id", 32), ("span_id", 16), ("parent_span_id", 16)] {
            if let Some(id) = line.get(key).as_str() {
                assert!(
                    is_id(id, digits),
                    "{}: {} {:?} in {:?}",
                    what,
                    key,
                    id,
                    line
                );
            }
        }
    }
    for span in &spans {
        assert!(
            is_id(&span.trace_id, 32) && is_id(&span.span_id, 16),
            "{}: {:?}",
            what,
            span
        );
        if let Some(parent) = span.parent {
            let parent = by_id[&parent];
            assert_eq!(span.trace_id, parent.trace_id, "{}: {:?}", what, span);
            assert_eq!(
                span.parent_span_id.as_ref(),
                Some(&parent.span_id),
                "{}: {:?}",
                what,
                span
            );
        }
    }
    for event in lines
        .iter()
        .filter(|l| l.get("type").as_str() == Some("event"))
    {
        if let Some(parent) = event.get("parent").as_u64() {
            let parent = by_id[&parent];
            assert_eq!(
                event.get("trace_id").as_str(),
                Some(parent.trace_id.as_str()),
                "{}: {:?}",
                what,
                event
            );
            assert_eq!(
                event.get("span_id").as_str(),
                Some(parent.span_id.as_str()),
                "{}: {:?}",
                what,
                event
            );
        }
    }
}

#[test]
fn every_checkout_is_one_trace_across_both_processes() {
    let dir = Scratch::new("one-trace");
    let mut front = services(&dir, "front.jsonl", &[]).spawn().unwrap();
    let status = wait(&mut front);
    let stderr = fs::read_to_string(dir.path("front.jsonl.stderr")).unwrap();
    assert!(status.success(), "{}\n{}", status, stderr);

    let front = json_lines(&dir.path("front.jsonl"));
    // The backend writes next to the front, `.backend` before the extension.
    let backend = json_lines(&dir.path("front.backend.jsonl"));
    check_ids_within_a_process("front", &front);
    check_ids_within_a_process("backend", &backend);
    let front_lines = front;
    let (front, backend) = (spans(&front_lines), spans(&backend));

    // Each checkout, the settlement and the shutdown is a trace of its own.
    let roots: Vec<&SpanLine> = front.iter().filter(|s| s.parent.is_none()).collect();
    for root in &roots {
        assert_eq!(root.parent_span_id, None, "{:?}", root);
    }
    let checkouts = roots.iter().filter(|s| s.name == "checkout").count();
    assert!(checkouts >= 3, "{:?}", roots);
    assert_eq!(roots.iter().filter(|s| s.name == "shutdown").count(), 1);
    let traces: HashSet<&str> = roots.iter().map(|s| s.trace_id.as_str()).collect();
    assert_eq!(
        traces.len(),
        roots.len(),
        "requests share a trace id: {:?}",
        roots
    );
    let printed = fs::read_to_string(dir.path("front.jsonl.stdout")).unwrap();
    let outcomes: Vec<&str> = printed
        .lines()
        .filter(|l| l.starts_with("order "))
        .map(|l| match l.split(": ").nth(1) {
            Some("refused") => "refused",
            Some("failed") => "failed",
            _ => "paid",
        })
        .collect();
    assert_eq!(outcomes.len(), checkouts, "{}", printed);
    assert_eq!(
        [
            outcomes.iter().filter(|&&o| o == "refused").count(),
            outcomes.iter().filter(|&&o| o == "failed").count(),
        ],
        [1, 1],
        "{}",
        printed
    );

    // The settlement follows from each paid checkout, in its trace.
    let settle: Vec<&&SpanLine> = roots.iter().filter(|s| s.name == "settle").collect();
    assert_eq!(settle.len(), 1, "{:?}", roots);
    let settle = settle[0];
    let causes: HashSet<(&str, &str)> = front_lines
        .iter()
        .filter(|l| l.get("type").as_str() == Some("follows") && l.get("id").int() == settle.id)
        .map(|l| (l.get("cause_trace_id").str(), l.get("cause_span_id").str()))
        .collect();
    let checkout_ids: HashSet<(&str, &str)> = roots
        .iter()
        .filter(|s| s.name == "checkout")
        .map(|s| (s.trace_id.as_str(), s.span_id.as_str()))
        .collect();
    assert!(causes.is_subset(&checkout_ids), "{:?}", causes);
    assert_eq!(
        causes.len(),
        outcomes.iter().filter(|&&o| o == "paid").count()
    );

    // Every call of the front is answered by one request span of the
    // backend, its child in the same trace, with the header as it was sent.
    let calls: HashMap<&str, &SpanLine> = front
        .iter()
        .filter(|s| s.name == "call")
        .map(|s| (s.span_id.as_str(), s))
        .collect();
    let requests: Vec<&SpanLine> = backend.iter().filter(|s| s.parent.is_none()).collect();
    let mut answered = HashSet::new();
    for request in &requests {
        assert_eq!(request.name, "request");
        let caller = request
            .parent_span_id
            .as_deref()
            .unwrap_or_else(|| panic!("a backend span without a remote parent: {:?}", request));
        let call = calls
            .get(caller)
            .unwrap_or_else(|| panic!("{:?}: its parent is no call of the front", request));
        assert_eq!(request.trace_id, call.trace_id, "{:?}", request);
        assert!(
            answered.insert(caller),
            "two backend requests for one call: {:?}",
            request
        );
        assert_eq!(
            request.fields.get("traceparent").as_str(),
            Some(format!("00-{}-{}-01", call.trace_id, call.span_id).as_str())
        );
    }
    assert_eq!(
        answered.len(),
        calls.len(),
        "calls without a backend request"
    );

    // So the backend's spans are all in the front's traces, and each of
    // the front's requests reached the backend.
    let backend_traces: HashSet<&str> = backend.iter().map(|s| s.trace_id.as_str()).collect();
    let mut called = traces.clone();
    called.remove(settle.trace_id.as_str());
    assert_eq!(backend_traces, called);
    assert!(
        backend.iter().any(|s| s.name == "reserve") && backend.iter().any(|s| s.name == "price")
    );
}

/// A port that was free a moment ago.
fn free_port() -> u16 {
    TcpListener::bind((Ipv4Addr::LOCALHOST, 0))
        .unwrap()
        .local_addr()
        .unwrap()
        .port()
}

/// Sends `request` as it is and returns the whole answer.
fn exchange(addr: SocketAddr, request: &[u8]) -> String {
    let mut stream = TcpStream::connect_timeout(&addr, HANG).unwrap();
    stream.set_read_timeout(Some(HANG)).unwrap();
    stream.set_write_timeout(Some(HANG)).unwrap();
    stream.write_all(request).unwrap();
    let mut answer = String::new();
    stream.read_to_string(&mut answer).unwrap();
    answer
}

fn post(path: &str, headers: &str, body: &str) -> Vec<u8> {
    format!(
        "POST {} HTTP/1.1\r\nHost: test\r\n{}Content-Length: {}\r\n\r\n{}",
        path,
        headers,
        body.len(),
        body
    )
    .into_bytes()
}

#[test]
fn a_backend_joins_a_valid_caller_and_starts_a_new_trace_for_an_invalid_one() {
    let dir = Scratch::new("by-hand");
    let addr = SocketAddr::from((Ipv4Addr::LOCALHOST, free_port()));
    let mut backend = services(
        &dir,
        "backend.jsonl",
        &["backend", "--port", &addr.port().to_string()],
    )
    .spawn()
    .unwrap();
    let deadline = Instant::now() + HANG;
    while TcpStream::connect_timeout(&addr, Duration::from_millis(100)).is_err() {
        assert!(
            backend.try_wait().unwrap().is_none(),
            "the backend ended before it listened"
        );
        if Instant::now() > deadline {
            let _ = backend.kill();
            panic!("the backend did not listen within {:?}", HANG);
        }
        thread::sleep(Duration::from_millis(10));
    }

    let trace = "4bf92f3577b34da6a3ce929d0e0e4736";
    let caller = "00f067aa0ba902b7";
    let valid = format!(
        "traceparent: 00-{}-{}-01\r\ntracestate: congo=t61rcWkgMzE\r\n",
        trace, caller
    );
    // Uppercase hex is not a traceparent; its tracestate does not count.
    let invalid = format!(
        "traceparent: 00-{}-{}-01\r\ntracestate: rojo=1\r\n",
        trace.to_uppercase(),
        caller
    );
    let answers = [
        exchange(addr, &post("/price", &valid, "tea 2")),
        exchange(addr, &post("/price", &invalid, "tea 2")),
        exchange(addr, b"NOT HTTP AT ALL\r\n\r\n"),
        exchange(
            addr,
            format!("GET / HTTP/1.1\r\nx: {}\r\n\r\n", "a".repeat(9000)).as_bytes(),
        ),
        exchange(addr, &post("/shutdown", "", "")),
    ];
    let status = wait(&mut backend);
    let stderr = fs::read_to_string(dir.path("backend.jsonl.stderr")).unwrap();
    assert!(status.success(), "{}\n{}", status, stderr);
    let statuses: Vec<&str> = answers
        .iter()
        .map(|a| a.lines().next().unwrap_or(""))
        .collect();
    assert_eq!(
        statuses,
        [
            "HTTP/1.1 200 OK",
            "HTTP/1.1 200 OK",
            "HTTP/1.1 400 Bad Request",
            "HTTP/1.1 431 Request Header Fields Too Large",
            "HTTP/1.1 200 OK"
        ]
    );
    assert!(
        answers[0].ends_with("\r\n\r\n900") && answers[1].ends_with("\r\n\r\n900"),
        "{:?}",
        answers
    );

    let lines = json_lines(&dir.path("backend.jsonl"));
    check_ids_within_a_process("backend", &lines);
    let spans = spans(&lines);
    let requests: Vec<&SpanLine> = spans.iter().filter(|s| s.parent.is_none()).collect();
    assert_eq!(requests.len(), 3, "{:?}", requests);
    let (joined, new, shutdown) = (requests[0], requests[1], requests[2]);

    // The valid caller's trace is joined, its span the parent, its
    // tracestate carried on.
    assert_eq!(joined.trace_id, trace);
    assert_eq!(joined.parent_span_id.as_deref(), Some(caller));
    assert_ne!(joined.span_id, caller);
    assert_eq!(
        joined.fields.get("tracestate").as_str(),
        Some("congo=t61rcWkgMzE")
    );

    // The invalid one starts a trace of its own, says so, and is served.
    assert_eq!(new.parent_span_id, None);
    assert_ne!(new.trace_id.to_lowercase(), trace);
    assert!(new.fields.get("tracestate").is_null(), "{:?}", new);
    let said = lines.iter().any(|l| {
        l.get("parent").as_u64() == Some(new.id)
            && l.get("fields").get("message").as_str()
                == Some("invalid traceparent: this request starts a new trace")
    });
    assert!(said, "no event about the invalid traceparent");
    assert!(
        spans
            .iter()
            .any(|s| s.parent == Some(new.id) && s.name == "price"),
        "the request with an invalid traceparent was not handled"
    );

    // No header: a new trace too; no two requests share one.
    assert_eq!(shutdown.parent_span_id, None);
    let traces: HashSet<&str> = requests.iter().map(|s| s.trace_id.as_str()).collect();
    assert_eq!(traces.len(), 3);

    // The malformed requests were refused in words, outside any trace.
    let refused: Vec<u64> = lines
        .iter()
        .filter(|l| l.get("fields").get("message").as_str() == Some("refused a request"))
        .map(|l| {
            assert!(l.get("trace_id").is_null(), "{:?}", l);
            l.get("fields").get("status").int()
        })
        .collect();
    assert_eq!(refused, [400, 431]);
}
