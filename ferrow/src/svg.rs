//! TODO(helper): the svg output.

use std::io::Write;

use crate::collect::{Collector, Event, Metadata, NewSpan};
use crate::filter::Filter;
use crate::output::spans::SpanTable;
use crate::output::writer::LineWriter;
use crate::{Id, Level};

/// TODO
pub struct Svg {
    filter: Filter,
    spans: SpanTable<()>,
    out: LineWriter,
}

impl Svg {
    /// TODO
    pub fn new(writer: impl Write + Send + 'static) -> Svg {
        Svg::with_writer(Box::new(writer), "the svg output")
    }

    pub(crate) fn with_writer(writer: Box<dyn Write + Send>, what: &str) -> Svg {
        Svg {
            filter: Filter::default(),
            spans: SpanTable::new(),
            out: LineWriter::new(writer, what, false),
        }
    }

    /// TODO
    pub fn with_filter(mut self, filter: Filter) -> Svg {
        self.filter = filter;
        self
    }

    /// TODO
    pub fn finish(&self) {
        self.out.finish(b"");
    }
}

impl Collector for Svg {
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
