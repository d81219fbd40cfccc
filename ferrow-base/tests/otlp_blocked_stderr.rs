//! Standard error as a full pipe nobody reads: the exporter's messages
//! block, and `finish` (what dropping the guard calls) must still return
//! by its deadline. The test runs itself again as a child process whose
//! standard error is such a pipe.
#![cfg(feature = "otlp")]

use std::io::{Read, Write};
use std::process::{Command, Stdio};
use std::sync::Arc;
use std::thread;
use std::time::{Duration, Instant};

use ferrow::otlp::{Otlp, Settings};

/// Set in the child's environment.
const CHILD: &str = "FERROW_TEST_BLOCKED_STDERR_CHILD";
const TEST: &str = "finish_returns_when_standard_error_is_a_full_pipe";

#[test]
fn finish_returns_when_standard_error_is_a_full_pipe() {
    if std::env::var_os(CHILD).is_some() {
        return child();
    }
    let mut child = Command::new(std::env::current_exe().unwrap())
        .args(["--exact", TEST, "--nocapture", "--test-threads=1"])
        .env(CHILD, "1")
        .stdout(Stdio::piped())
        // Never read.
        .stderr(Stdio::piped())
        .spawn()
        .unwrap();
    let give_up = Instant::now() + Duration::from_secs(20);
    let status = loop {
        if let Some(status) = child.try_wait().unwrap() {
            break status;
        }
        if Instant::now() > give_up {
            let _ = child.kill();
            let _ = child.wait();
            panic!("the child hung: finish did not return");
        }
        thread::sleep(Duration::from_millis(20));
    };
    let mut out = String::new();
    child
        .stdout
        .take()
        .unwrap()
        .read_to_string(&mut out)
        .unwrap();
    assert!(status.success(), "{:?}: {}", status, out);
    assert!(out.contains("finish returned"), "{}", out);
}

fn child() {
    // Fills the pipe, then blocks in a write for good (holding standard
    // error's lock, as a blocked writer does).
    thread::spawn(|| loop {
        let _ = std::io::stderr().write_all(&[b'x'; 4096]);
    });
    thread::sleep(Duration::from_millis(200));
    let settings = Settings::new()
        .endpoint("http://127.0.0.1:9")
        .export_timeout(Duration::from_millis(300));
    let otlp = Arc::new(Otlp::new(settings));
    ferrow::collect::with(otlp.clone(), || {
        ferrow::info_span!("lost").in_scope(|| ferrow::info!("inside"));
    });
    // The lost span is said on the blocked standard error.
    thread::sleep(Duration::from_millis(500));
    let started = Instant::now();
    otlp.finish();
    let took = started.elapsed();
    println!("finish returned in {:?}", took);
    let _ = std::io::stdout().flush();
    std::process::exit(if took < Duration::from_secs(2) { 0 } else { 1 });
}
