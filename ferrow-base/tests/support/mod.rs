//! What ferrow's integration tests share: the strict JSON reader of the
//! repository's tests, and a writer whose bytes a test reads back while an
//! output holds it.

use std::io::{self, Write};

use ferrow::testing::MemoryWriter;

#[path = "../../../tests/support/json.rs"]
#[allow(dead_code)]
pub mod json;
#[cfg(feature = "log")]
#[allow(dead_code)]
pub mod log_records;
#[allow(dead_code)]
pub mod polling;

/// Bytes written by an output, shared with the test: ferrow's own
/// in-memory writer, read back as strict UTF-8 (its `text` would replace
/// a stray byte, which a test of an output must see).
#[derive(Clone, Default)]
pub struct Sink(MemoryWriter);

impl Write for Sink {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        self.0.write(bytes)
    }
    fn flush(&mut self) -> io::Result<()> {
        self.0.flush()
    }
}

impl Sink {
    /// What was written so far.
    #[allow(dead_code)]
    pub fn bytes(&self) -> Vec<u8> {
        self.0.bytes()
    }
    /// What was written so far, as text.
    #[allow(dead_code)]
    pub fn text(&self) -> String {
        String::from_utf8(self.bytes()).expect("UTF-8")
    }
}
