//! TODO(helper): the chrome output.

use std::io::Write;

use crate::collect::{Collector, Event, Metadata, NewSpan};
use crate::filter::Filter;
use crate::output::spans::SpanTable;
use crate::output::writer::LineWriter;
use crate::{Id, Level};

/// TODO
pub struct Chrome {
    filter: Filter,
    spans: SpanTable<()>,
    out: LineWriter,
}

impl Chrome {
    /// TODO
    pub fn new(writer: impl Write + Send + 'static) -> Chrome {
        Chrome::with_writer(Box::new(writer), "the chrome output")
    }

    pub(crate) fn with_writer(writer: Box<dyn Write + Send>, what: &str) -> Chrome {
        Chrome {
            filter: Filter::default(),
            spans: SpanTable::new(),
            out: LineWriter::new(writer, what, false),
        }
    }

    /// TODO
    pub fn with_filter(mut self, filter: Filter) -> Chrome {
        self.filter = filter;
        self
    }

    /// TODO
    pub fn finish(&self) {
        self.out.finish(b"");
    }
}

impl Collector for Chrome {
    fn enabled(&self, metadata: &Metadata<'_>) -> bool {
        self.filter.enabled(metadata.level(), metadata.target())
    }

    fn max_level(&self) -> Option<Level> {
        self.filter.max_level()
    }

    fn new_span(&self, _span: &NewSpan<'_>) -> Id {
        self.spans.next_id()
    }

    fn event(&self, _event: &Event<'_>) {}
}
