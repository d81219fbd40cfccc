//! The writer every output shares: whole lines at a time, buffered, and a
//! failing write reported once instead of a panic.

use std::io::{self, Write};
use std::sync::Mutex;

/// When buffered output is written out: past this many bytes.
const FLUSH_AT: usize = 64 * 1024;

/// A destination for the lines of one output.
///
/// Each call appends whole lines under one lock, so lines from many threads
/// never interleave. Lines are collected in a buffer and written out when
/// it fills, on [`flush`](LineWriter::flush) and on
/// [`finish`](LineWriter::finish); `immediate` writers (standard error)
/// write every call out at once. The first write that fails is reported on
/// standard error and stops the output: later lines are dropped.
pub(crate) struct LineWriter {
    state: Mutex<State>,
    /// What the output is called in the failure message (`trace.json`).
    what: String,
}

struct State {
    /// `None` once stopped: after a failure, or after `finish`.
    out: Option<Box<dyn Write + Send>>,
    buf: Vec<u8>,
    immediate: bool,
}

impl LineWriter {
    pub(crate) fn new(
        out: Box<dyn Write + Send>,
        what: impl Into<String>,
        immediate: bool,
    ) -> LineWriter {
        LineWriter {
            state: Mutex::new(State {
                out: Some(out),
                buf: Vec::with_capacity(if immediate { 256 } else { FLUSH_AT + 4096 }),
                immediate,
            }),
            what: what.into(),
        }
    }

    /// Appends `bytes`, which hold whole lines (each ending in `\n`).
    pub(crate) fn write(&self, bytes: &[u8]) {
        let mut state = self.lock();
        if state.out.is_none() {
            return;
        }
        state.buf.extend_from_slice(bytes);
        if state.immediate || state.buf.len() >= FLUSH_AT {
            self.write_out(&mut state);
        }
    }

    /// Writes out what is buffered.
    /// Writes the pieces of one line together, as one write.
    pub(crate) fn write_parts(&self, parts: &[&[u8]]) {
        let mut state = self.lock();
        if state.out.is_none() {
            return;
        }
        for part in parts {
            state.buf.extend_from_slice(part);
        }
        if state.immediate || state.buf.len() >= FLUSH_AT {
            self.write_out(&mut state);
        }
    }

    pub(crate) fn flush(&self) {
        let mut state = self.lock();
        self.write_out(&mut state);
    }

    /// Writes `tail` (the end of a file format, possibly empty) and what is
    /// buffered, flushes and closes the output. Later writes are dropped.
    pub(crate) fn finish(&self, tail: &[u8]) {
        let mut state = self.lock();
        if state.out.is_none() {
            return;
        }
        state.buf.extend_from_slice(tail);
        self.write_out(&mut state);
        state.out = None;
    }

    /// Whether the output still takes lines.
    #[cfg(test)]
    pub(crate) fn is_open(&self) -> bool {
        self.lock().out.is_some()
    }

    fn lock(&self) -> std::sync::MutexGuard<'_, State> {
        self.state.lock().unwrap_or_else(|e| e.into_inner())
    }

    fn write_out(&self, state: &mut State) {
        let State { out, buf, .. } = state;
        let result = match out {
            Some(out) => out.write_all(buf).and_then(|()| out.flush()),
            None => Ok(()),
        };
        buf.clear();
        if let Err(e) = result {
            *out = None;
            report_failure(&self.what, &e);
        }
    }
}

impl Drop for LineWriter {
    fn drop(&mut self) {
        self.flush();
    }
}

/// Reports a failed write on standard error, without panicking if that
/// fails too.
fn report_failure(what: &str, error: &io::Error) {
    let _ = writeln!(
        io::stderr(),
        "ferrow: cannot write to {}: {}; nothing more is written there",
        what,
        error
    );
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::Arc;

    /// Takes `capacity` bytes, then fails every write.
    #[derive(Clone)]
    struct Full {
        taken: Arc<Mutex<Vec<u8>>>,
        capacity: usize,
        writes: Arc<Mutex<usize>>,
    }

    impl Write for Full {
        fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
            *self.writes.lock().unwrap() += 1;
            let mut taken = self.taken.lock().unwrap();
            let room = self.capacity - taken.len();
            if room == 0 {
                return Err(io::Error::new(io::ErrorKind::Other, "disk full"));
            }
            let n = room.min(buf.len());
            taken.extend_from_slice(&buf[..n]);
            Ok(n)
        }
        fn flush(&mut self) -> io::Result<()> {
            Ok(())
        }
    }

    fn full(capacity: usize) -> Full {
        Full {
            taken: Arc::default(),
            capacity,
            writes: Arc::default(),
        }
    }

    #[test]
    fn buffers_until_flushed_and_finishes_once() {
        let sink = full(1 << 20);
        let writer = LineWriter::new(Box::new(sink.clone()), "test", false);
        writer.write(b"a\n");
        writer.write(b"b\n");
        assert!(sink.taken.lock().unwrap().is_empty());
        writer.flush();
        assert_eq!(&*sink.taken.lock().unwrap(), b"a\nb\n");
        writer.finish(b"]\n");
        writer.write(b"late\n");
        writer.finish(b"]\n");
        assert_eq!(&*sink.taken.lock().unwrap(), b"a\nb\n]\n");
        assert!(!writer.is_open());
    }

    #[test]
    fn immediate_writers_write_every_line_out() {
        let sink = full(1 << 20);
        let writer = LineWriter::new(Box::new(sink.clone()), "test", true);
        writer.write(b"a\n");
        assert_eq!(&*sink.taken.lock().unwrap(), b"a\n");
    }

    #[test]
    fn a_failing_write_stops_the_output_without_panicking() {
        let sink = full(3);
        let writer = LineWriter::new(Box::new(sink.clone()), "test", true);
        writer.write(b"ab\n");
        writer.write(b"cd\n");
        assert!(!writer.is_open());
        let writes = *sink.writes.lock().unwrap();
        writer.write(b"ef\n");
        writer.flush();
        writer.finish(b"");
        assert_eq!(
            *sink.writes.lock().unwrap(),
            writes,
            "no write after the failure"
        );
        assert_eq!(&*sink.taken.lock().unwrap(), b"ab\n");
    }
}
