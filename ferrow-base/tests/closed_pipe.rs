//! An output whose reader goes away (`program | head`): the failing write is
//! reported once on standard error, that output stops, and the program
//! goes on without a panic.
//!
//! The test runs itself again as a child that writes many lines through the
//! pretty printer and the JSON output to its standard output, reads one
//! line and closes the pipe.

use std::io::{BufRead, BufReader};
use std::process::{Command, Stdio};
use std::sync::Arc;

const CHILD: &str = "FERROW_CLOSED_PIPE_CHILD";

/// In the child: many events into an output on standard output, then a
/// line on standard error saying it got to the end.
fn write_until_done(output: &str) {
    let collector: Arc<dyn ferrow::Collector> = match output {
        "pretty" => Arc::new(ferrow::fmt::Pretty::new(std::io::stdout())),
        _ => Arc::new(ferrow::json::Json::new(std::io::stdout())),
    };
    ferrow::collect::with(collector, || {
        for n in 0..200_000 {
            let span = ferrow::info_span!("step", n = n);
            let _entered = span.enter();
            ferrow::info!(n, "working");
        }
    });
    eprintln!("child finished");
    // The test harness would print its summary to the closed pipe.
    std::process::exit(0);
}

#[test]
fn a_closed_pipe_stops_the_output_once_without_a_panic() {
    if let Ok(output) = std::env::var(CHILD) {
        write_until_done(&output);
        return;
    }
    for output in ["pretty", "json"] {
        let mut child = Command::new(std::env::current_exe().unwrap())
            .args([
                "--exact",
                "a_closed_pipe_stops_the_output_once_without_a_panic",
                "--nocapture",
                "--test-threads=1",
            ])
            .env(CHILD, output)
            .stdout(Stdio::piped())
            .stderr(Stdio::piped())
            .spawn()
            .unwrap();
        // The harness's own first line, then ours.
        let mut reader = BufReader::new(child.stdout.take().unwrap());
        let mut first = String::new();
        while !first.contains("step") {
            first.clear();
            if reader.read_line(&mut first).unwrap() == 0 {
                break;
            }
        }
        drop(reader);
        // The reader is gone: the child's next write fails.
        let finished = child.wait_with_output().unwrap();
        let stderr = String::from_utf8_lossy(&finished.stderr);
        assert!(finished.status.success(), "{}: {}", output, stderr);
        assert!(first.contains("step"), "{}: {:?}", output, first);
        assert_eq!(
            stderr.matches("ferrow: cannot write to").count(),
            1,
            "{}: {}",
            output,
            stderr
        );
        assert!(stderr.contains("child finished"), "{}: {}", output, stderr);
    }
}
