//! What ferrow's integration tests share: the strict JSON reader of the
//! repository's tests, and a writer whose bytes a test reads back while an
//! output holds it.

use std::io::{self, Write};
use std::sync::{Arc, Mutex};

#[path = "../../../tests/support/json.rs"]
#[allow(dead_code)]
pub mod json;

/// Bytes written by an output, shared with the test.
#[derive(Clone, Default)]
pub struct Sink(Arc<Mutex<Vec<u8>>>);

impl Write for Sink {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        self.0.lock().unwrap().extend_from_slice(bytes);
        Ok(bytes.len())
    }
    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Sink {
    /// What was written so far.
    #[allow(dead_code)]
    pub fn bytes(&self) -> Vec<u8> {
        self.0.lock().unwrap().clone()
    }
    /// What was written so far, as text.
    #[allow(dead_code)]
    pub fn text(&self) -> String {
        String::from_utf8(self.bytes()).expect("UTF-8")
    }
}
