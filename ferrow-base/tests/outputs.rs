//! Several collectors installed together (`collect::Outputs`, and the
//! outputs of one `Builder`): each sees the tree of spans pruned to the
//! ones it keeps, whatever the others keep. A span one of them leaves out is
//! not there for it at all; what happens inside that span hangs under the
//! nearest ancestor it kept. The trace and span ids are the same in every
//! collector, and the JSON lines carry them.

mod support;

#[path = "support/journal.rs"]
mod journal;

use std::sync::Arc;

use ferrow::collect::{self, Metadata, Outputs};
use ferrow::testing::MemoryWriter;
use ferrow::{Builder, Format, Id, SpanId, TraceContext};
use journal::Journal;
use support::json::{self, Json};

/// Leaves out everything of the target `db`.
fn all_but_db(metadata: &Metadata<'_>) -> bool {
    metadata.target() != "db"
}

/// The spans of `work`, outermost first; `query` and `subquery` are of
/// the target `db`.
const SPANS: [&str; 5] = ["request", "query", "subquery", "row", "late"];

/// Each span's name and `Span::id()`.
type HandedOut = Vec<(&'static str, Option<Id>)>;

/// A request whose database spans hold a span and events of the
/// application, and a span made later with one of them as its explicit
/// parent. Returns each span's `Span::id()`.
fn work() -> HandedOut {
    let request = ferrow::info_span!(target: "app", "request");
    let _in_request = request.enter();
    ferrow::info!(target: "app", "in request");
    let query = ferrow::info_span!(target: "db", "query");
    let row = query.in_scope(|| {
        ferrow::info!(target: "app", "in query");
        let subquery = ferrow::info_span!(target: "db", "subquery");
        let row = subquery.in_scope(|| ferrow::info_span!(target: "app", "row"));
        row.in_scope(|| ferrow::info!(target: "app", "in row"));
        row
    });
    let late = ferrow::info_span!(target: "app", parent: &query, "late");
    late.in_scope(|| ferrow::info!(target: "app", "in late"));
    [&request, &query, &row, &late]
        .iter()
        .map(|s| s.id())
        .zip(["request", "query", "row", "late"])
        .map(|(id, name)| (name, id))
        .collect()
}

/// Installs `everything` and `pruned` (which leaves out `db`) together,
/// in this order or the other, and runs `work`.
fn run_both(pruned_first: bool) -> (Arc<Journal>, Arc<Journal>, HandedOut) {
    let everything = Arc::new(Journal::new().ids_from(1));
    let pruned = Arc::new(Journal::wanting(all_but_db).ids_from(101));
    let outputs = if pruned_first {
        Outputs::new().with(pruned.clone()).with(everything.clone())
    } else {
        Outputs::new().with(everything.clone()).with(pruned.clone())
    };
    let handed_out = collect::with(outputs, work);
    (everything, pruned, handed_out)
}

#[test]
fn a_collector_sees_the_tree_pruned_to_the_spans_it_keeps() {
    for pruned_first in [false, true] {
        let case = if pruned_first {
            "pruned first"
        } else {
            "pruned second"
        };
        let (everything, pruned, _) = run_both(pruned_first);
        assert_eq!(everything.span_names(), SPANS, "{}", case);
        assert_eq!(pruned.span_names(), ["request", "row", "late"], "{}", case);
        // The same calls, less those of the spans it left out: nothing for
        // an id it never gave.
        let kept_calls: Vec<String> = everything
            .calls()
            .into_iter()
            .filter(|call| !call.ends_with("query"))
            .collect();
        assert_eq!(pruned.calls(), kept_calls, "{}", case);

        let request = pruned.span("request");
        for name in ["row", "late"] {
            let span = pruned.span(name);
            assert_eq!(span.parent, Some(request.id), "{}: {}", case, name);
            assert_eq!(
                span.parent_span_id,
                Some(request.context.span_id()),
                "{}: {}",
                case,
                name
            );
        }
        let (subquery, query) = (everything.span("subquery"), everything.span("query"));
        let row = everything.span("row");
        assert_eq!(row.parent, Some(subquery.id), "{}", case);
        assert_eq!(
            row.parent_span_id,
            Some(subquery.context.span_id()),
            "{}",
            case
        );
        assert_eq!(everything.span("late").parent, Some(query.id), "{}", case);

        // Events inside a span left out hang under the nearest kept one,
        // and still carry the trace context of the span they happened in.
        let in_query = pruned.event("in query");
        assert_eq!(in_query.parent, Some(request.id), "{}", case);
        assert_eq!(in_query.context.as_ref(), Some(&query.context), "{}", case);
        assert_eq!(
            everything.event("in query").parent,
            Some(query.id),
            "{}",
            case
        );
        assert_eq!(pruned.event("in row").parent, Some(pruned.span("row").id));
        assert_eq!(pruned.event("in late").parent, Some(pruned.span("late").id));
    }
}

#[test]
fn every_collector_names_a_span_by_the_same_trace_and_span_ids() {
    for pruned_first in [false, true] {
        let (everything, pruned, handed_out) = run_both(pruned_first);
        for name in ["request", "row", "late"] {
            assert_eq!(
                pruned.span(name).context,
                everything.span(name).context,
                "{}, pruned first: {}",
                name,
                pruned_first
            );
        }
        // `Span::id()` is the id of the first collector that recorded it.
        let (first, second) = if pruned_first {
            (&pruned, &everything)
        } else {
            (&everything, &pruned)
        };
        for (name, id) in handed_out {
            let recorded_by_first = first.spans().iter().any(|s| s.name == name);
            let expected = if recorded_by_first {
                first.span(name).id
            } else {
                second.span(name).id
            };
            assert_eq!(
                id,
                Some(expected),
                "{}, pruned first: {}",
                name,
                pruned_first
            );
        }
    }
}

fn parse_lines(out: &MemoryWriter) -> Vec<Json> {
    out.lines()
        .iter()
        .map(|line| json::parse(line).unwrap_or_else(|e| panic!("{}: {}", e, line)))
        .collect()
}

/// The JSON lines of `kind` (`"new"`, `"event"`, ...).
fn of_type<'a>(lines: &'a [Json], kind: &str) -> Vec<&'a Json> {
    lines
        .iter()
        .filter(|l| l.get("type").str() == kind)
        .collect()
}

/// The `new` line of the span `name`.
fn new_line<'a>(lines: &'a [Json], name: &str) -> &'a Json {
    let found: Vec<_> = of_type(lines, "new")
        .into_iter()
        .filter(|l| l.get("name").str() == name)
        .collect();
    assert_eq!(found.len(), 1, "new lines of {}: {:?}", name, found);
    found[0]
}

fn event_line<'a>(lines: &'a [Json], message: &str) -> &'a Json {
    let found: Vec<_> = of_type(lines, "event")
        .into_iter()
        .filter(|l| l.get("fields").get("message").as_str() == Some(message))
        .collect();
    assert_eq!(found.len(), 1, "events {:?}: {:?}", message, found);
    found[0]
}

fn lower_hex(text: &str, len: usize) -> bool {
    text.len() == len && text.bytes().all(|b| matches!(b, b'0'..=b'9' | b'a'..=b'f'))
}

/// The member's text, checked to be an id in lowercase hex of `len`
/// digits.
fn hex_member<'a>(line: &'a Json, key: &str, len: usize) -> &'a str {
    let text = line.get(key).str();
    assert!(lower_hex(text, len), "{}: {:?}", key, text);
    text
}

fn assert_ids(line: &Json, trace_id: &str, span_id: SpanId) {
    assert_eq!(hex_member(line, "trace_id", 32), trace_id, "{:?}", line);
    assert_eq!(
        hex_member(line, "span_id", 16),
        span_id.to_string(),
        "{:?}",
        line
    );
}

#[test]
fn builder_outputs_with_their_own_filters_share_the_ids() {
    let (lines, tree) = (MemoryWriter::new(), MemoryWriter::new());
    let everything = Arc::new(Journal::new());
    let (outputs, guard) = Builder::new()
        .formats([Format::Json, Format::Pretty])
        .writer_for(Format::Json, lines.clone())
        .writer_for(Format::Pretty, tree.clone())
        .filter_for(Format::Json, "info,db=off")
        .filter_for(Format::Pretty, "info")
        .collector(everything.clone())
        .build()
        .unwrap();
    collect::with(outputs, work);
    drop(guard);

    let lines = parse_lines(&lines);
    let names: Vec<&str> = of_type(&lines, "new")
        .iter()
        .map(|l| l.get("name").str())
        .collect();
    assert_eq!(names, ["request", "row", "late"]);
    let request = new_line(&lines, "request");
    let trace_id = everything.span("request").context.trace_id().to_string();
    for name in ["request", "row", "late"] {
        let line = new_line(&lines, name);
        assert_ids(line, &trace_id, everything.span(name).context.span_id());
        if name != "request" {
            assert_eq!(line.get("parent"), request.get("id"), "{}", name);
            assert_eq!(
                line.get("parent_span_id"),
                request.get("span_id"),
                "{}",
                name
            );
        }
    }
    assert_eq!(
        event_line(&lines, "in query").get("parent"),
        request.get("id")
    );
    // Every id the JSON lines use is one of their own spans'.
    let json_ids: Vec<&Json> = of_type(&lines, "new").iter().map(|l| l.get("id")).collect();
    for line in &lines {
        for key in ["id", "parent"] {
            let id = line.get(key);
            assert!(id.is_null() || json_ids.contains(&id), "{:?}", line);
        }
    }
    // The tree keeps the database spans, as its own filter says.
    let tree = tree.text();
    for name in SPANS {
        assert!(tree.contains(name), "{} missing from\n{}", name, tree);
    }
}

#[test]
fn json_lines_carry_the_trace_context() {
    let out = MemoryWriter::new();
    let (outputs, guard) = Builder::new()
        .format(Format::Json)
        .writer(out.clone())
        .build()
        .unwrap();
    let caller: TraceContext = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"
        .parse()
        .unwrap();
    let [outer, inner, handler] = collect::with(outputs, || {
        ferrow::info!("outside");
        let outer = ferrow::info_span!("outer");
        let _entered = outer.enter();
        ferrow::info!("inside");
        let inner = ferrow::info_span!("inner");
        inner.in_scope(|| ferrow::info!("deeper"));
        let handler = ferrow::info_span!(parent: &caller, "handler");
        [&outer, &inner, &handler].map(|span| span.trace_context().unwrap())
    });
    drop(guard);
    let lines = parse_lines(&out);

    let trace = outer.trace_id().to_string();
    let outer_line = new_line(&lines, "outer");
    assert_ids(outer_line, &trace, outer.span_id());
    assert!(outer_line.get("parent").is_null());
    assert!(
        outer_line
            .members()
            .iter()
            .all(|(k, _)| k != "parent_span_id"),
        "a root has no parent_span_id: {:?}",
        outer_line
    );
    let inner_line = new_line(&lines, "inner");
    assert_ids(inner_line, &trace, inner.span_id());
    assert_eq!(
        inner_line.get("parent_span_id").str(),
        outer.span_id().to_string()
    );
    // A remote parent: no local parent, the caller's span id and trace.
    let handler_line = new_line(&lines, "handler");
    assert_ids(
        handler_line,
        &caller.trace_id().to_string(),
        handler.span_id(),
    );
    assert!(handler_line.get("parent").is_null());
    assert_eq!(
        hex_member(handler_line, "parent_span_id", 16),
        "00f067aa0ba902b7"
    );

    assert_ids(event_line(&lines, "inside"), &trace, outer.span_id());
    assert_ids(event_line(&lines, "deeper"), &trace, inner.span_id());
    let outside = event_line(&lines, "outside");
    for key in ["trace_id", "span_id"] {
        assert!(
            outside.members().iter().all(|(k, _)| k != key),
            "an event outside spans has no {}: {:?}",
            key,
            outside
        );
    }
}
