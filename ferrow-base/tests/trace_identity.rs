//! Trace identity as collectors are told it and spans hand it out: root
//! spans start new traces, children share their parent's, a span whose
//! parent is a `TraceContext` from another process joins that trace (its
//! flags and tracestate too), and the W3C `traceparent` text reads back as
//! the same context.

#[path = "support/journal.rs"]
mod journal;

use std::collections::HashSet;
use std::sync::Arc;

use ferrow::{collect, Span, TraceContext};
use ferrow_instrument::instrument;
use journal::{Journal, SpanSeen, Told};

/// A caller's context: not sampled (so that a child that kept the default
/// flags would show), with a tracestate of two members.
fn remote() -> TraceContext {
    "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00"
        .parse::<TraceContext>()
        .unwrap()
        .with_trace_state("congo=t61rcWkgMzE,rojo=00f067aa0ba902b7")
}

/// Whether `span` belongs to `context`'s trace, as a child of its span:
/// the same trace id, flags and tracestate, a span id of its own.
fn joined(span: &SpanSeen, context: &TraceContext) -> bool {
    let own = &span.context;
    own.trace_id() == context.trace_id()
        && own.flags() == context.flags()
        && own.trace_state() == context.trace_state()
        && own.span_id() != context.span_id()
        && own.span_id().is_valid()
}

#[test]
fn roots_start_new_traces_and_children_share_them() {
    let journal = Arc::new(Journal::new());
    let handed_out = collect::with(journal.clone(), || {
        let first = ferrow::info_span!("first");
        let (child, grandchild) = first.in_scope(|| {
            let child = ferrow::info_span!("child");
            let grandchild = child.in_scope(|| {
                ferrow::info!("in child");
                ferrow::info_span!("grandchild")
            });
            (child, grandchild)
        });
        let second = ferrow::info_span!("second");
        ferrow::info!("outside");
        [first, child, grandchild, second].map(|span| span.trace_context().unwrap())
    });
    let [first, child, grandchild, second] =
        ["first", "child", "grandchild", "second"].map(|name| journal.span(name));
    for root in [&first, &second] {
        assert!(root.context.trace_id().is_valid(), "{}", root.name);
        assert!(root.context.span_id().is_valid(), "{}", root.name);
        assert!(root.context.is_sampled(), "{}", root.name);
        assert_eq!(root.context.trace_state(), None, "{}", root.name);
        assert_eq!((root.parent, root.parent_span_id), (None, None));
    }
    assert_ne!(first.context.trace_id(), second.context.trace_id());
    for (span, parent) in [(&child, &first), (&grandchild, &child)] {
        assert!(joined(span, &parent.context), "{}", span.name);
        assert_eq!(span.parent, Some(parent.id), "{}", span.name);
        assert_eq!(
            span.parent_span_id,
            Some(parent.context.span_id()),
            "{}",
            span.name
        );
    }
    let span_ids: HashSet<_> = [&first, &child, &grandchild, &second]
        .iter()
        .map(|s| s.context.span_id())
        .collect();
    assert_eq!(span_ids.len(), 4);
    // What the spans hand out is what the collector was told.
    let told = [&first, &child, &grandchild, &second].map(|s| s.context.clone());
    assert_eq!(handed_out, told);
    assert_eq!(
        journal.event("in child").context.as_ref(),
        Some(&child.context)
    );
    assert_eq!(journal.event("outside").context, None);
}

/// What a span made with an explicit parent belongs to.
#[derive(Debug)]
enum Belongs {
    /// The caller's trace, as a child of its span.
    Remote,
    /// A trace of its own.
    Root,
    /// The trace of the local span `local`, as its child.
    Local,
}

#[test]
fn explicit_parents_win_over_the_current_span() {
    let ctx = remote();
    let journal = Arc::new(Journal::new());
    let cases = [
        ("&ctx", Belongs::Remote),
        ("ctx.clone()", Belongs::Remote),
        ("Some(ctx)", Belongs::Remote),
        ("&Some(ctx)", Belongs::Remote),
        ("None", Belongs::Root),
        ("None::<TraceContext>", Belongs::Root),
        ("&local", Belongs::Local),
        ("Span::none()", Belongs::Root),
    ];
    collect::with(journal.clone(), || {
        let local = ferrow::info_span!("local");
        // Every span below is made inside another one.
        let current = ferrow::info_span!("current");
        let _entered = current.enter();
        let some = Some(ctx.clone());
        drop([
            ferrow::info_span!(parent: &ctx, "&ctx"),
            ferrow::info_span!(parent: ctx.clone(), "ctx.clone()"),
            ferrow::info_span!(parent: Some(ctx.clone()), "Some(ctx)"),
            ferrow::info_span!(parent: &some, "&Some(ctx)"),
            ferrow::info_span!(parent: None, "None"),
            ferrow::info_span!(parent: None::<TraceContext>, "None::<TraceContext>"),
            ferrow::info_span!(parent: &local, "&local"),
            ferrow::info_span!(parent: Span::none(), "Span::none()"),
        ]);
    });
    let local = journal.span("local");
    let current = journal.span("current");
    for (name, belongs) in cases {
        let span = journal.span(name);
        let own = &span.context;
        match belongs {
            Belongs::Remote => {
                assert!(joined(&span, &ctx), "{}: {:?}", name, own);
                assert_eq!(span.parent, None, "{}: not in this process", name);
                assert_eq!(span.parent_span_id, Some(ctx.span_id()), "{}", name);
            }
            Belongs::Root => {
                for other in [&ctx, &local.context, &current.context] {
                    assert_ne!(own.trace_id(), other.trace_id(), "{}", name);
                }
                assert!(own.trace_id().is_valid(), "{}", name);
                assert!(own.is_sampled(), "{}", name);
                assert_eq!(own.trace_state(), None, "{}", name);
                assert_eq!((span.parent, span.parent_span_id), (None, None), "{}", name);
            }
            Belongs::Local => {
                assert!(joined(&span, &local.context), "{}", name);
                assert_eq!(span.parent, Some(local.id), "{}", name);
                assert_eq!(
                    span.parent_span_id,
                    Some(local.context.span_id()),
                    "{}",
                    name
                );
            }
        }
    }
}

#[test]
fn descendants_of_a_remote_child_stay_in_the_remote_trace() {
    let ctx = remote();
    let journal = Arc::new(Journal::new());
    collect::with(journal.clone(), || {
        let child = ferrow::info_span!(parent: &ctx, "child");
        child.in_scope(|| {
            ferrow::info!("in child");
            ferrow::info_span!("grandchild").in_scope(|| {
                ferrow::info_span!("great-grandchild").in_scope(|| ferrow::info!("deep"));
            });
        });
        // An event may name the remote span as its parent too.
        ferrow::info!(parent: &ctx, "for the caller");
    });
    let generations = ["child", "grandchild", "great-grandchild"].map(|n| journal.span(n));
    assert_eq!(generations[0].parent, None);
    assert_eq!(generations[0].parent_span_id, Some(ctx.span_id()));
    for pair in generations.windows(2) {
        let (parent, span) = (&pair[0], &pair[1]);
        assert!(joined(span, &ctx), "{}: {:?}", span.name, span.context);
        assert_eq!(span.parent, Some(parent.id), "{}", span.name);
        assert_eq!(
            span.parent_span_id,
            Some(parent.context.span_id()),
            "{}",
            span.name
        );
    }
    let in_child = journal.event("in child");
    assert_eq!(in_child.parent, Some(generations[0].id));
    assert_eq!(in_child.context.as_ref(), Some(&generations[0].context));
    let deep = journal.event("deep");
    assert_eq!(deep.context.as_ref(), Some(&generations[2].context));
    let for_caller = journal.event("for the caller");
    assert_eq!(for_caller.parent, None);
    assert_eq!(for_caller.context.as_ref(), Some(&ctx));
}

/// The caller's context, if a request brought one, is both the span's
/// parent and one of its fields.
#[instrument(parent = ctx)]
fn handle(ctx: Option<TraceContext>, n: u32) -> Option<TraceContext> {
    Span::current().trace_context()
}

#[test]
fn an_instrumented_function_takes_its_parent_from_a_parameter() {
    let ctx = remote();
    let journal = Arc::new(Journal::new());
    let (joined_context, root_context) = collect::with(journal.clone(), || {
        let current = ferrow::info_span!("current");
        let _entered = current.enter();
        (handle(Some(ctx.clone()), 1), handle(None, 2))
    });
    let current = journal.span("current");
    let calls: Vec<SpanSeen> = journal
        .spans()
        .into_iter()
        .filter(|s| s.name == "handle")
        .collect();
    assert_eq!(calls.len(), 2);
    let (with_ctx, without) = (&calls[0], &calls[1]);

    assert!(joined(with_ctx, &ctx), "{:?}", with_ctx.context);
    assert_eq!(with_ctx.parent, None);
    assert_eq!(with_ctx.parent_span_id, Some(ctx.span_id()));
    let recorded = with_ctx.field("ctx").expect("the field ctx");
    assert!(recorded.starts_with("Some("), "{}", recorded);
    assert!(
        recorded.contains(&ctx.trace_id().to_string()),
        "{}",
        recorded
    );
    assert_eq!(with_ctx.field("n"), Some("1"));
    assert_eq!(joined_context.as_ref(), Some(&with_ctx.context));

    assert_ne!(without.context.trace_id(), ctx.trace_id());
    assert_ne!(without.context.trace_id(), current.context.trace_id());
    assert_eq!((without.parent, without.parent_span_id), (None, None));
    assert_eq!(without.field("ctx"), Some("None"));
    assert_eq!(root_context.as_ref(), Some(&without.context));
}

#[test]
fn follows_from_a_remote_context_names_no_local_span() {
    let ctx = remote();
    let journal = Arc::new(Journal::new());
    collect::with(journal.clone(), || {
        let request = ferrow::info_span!("request");
        let batch = ferrow::info_span!("batch");
        batch
            .follows_from(&ctx)
            .follows_from(&request)
            .follows_from(None::<TraceContext>);
    });
    let (request, batch) = (journal.span("request"), journal.span("batch"));
    let follows: Vec<_> = journal
        .told()
        .into_iter()
        .filter_map(|t| match t {
            Told::Follows {
                span,
                cause,
                context,
            } => Some((span, cause, context)),
            _ => None,
        })
        .collect();
    assert_eq!(
        follows,
        [
            (batch.id, None, Some(ctx)),
            (batch.id, Some(request.id), Some(request.context.clone())),
        ]
    );
    // A link is no parent: the batch is a trace of its own.
    assert_ne!(batch.context.trace_id(), request.context.trace_id());
}

#[test]
fn traceparent_text_reads_back_as_the_same_context() {
    let ctx = remote();
    let spans = collect::with(Journal::new(), || {
        let root = ferrow::info_span!("root");
        let child = root.in_scope(|| ferrow::info_span!("child"));
        let remote_child = ferrow::info_span!(parent: &ctx, "remote child");
        [
            ("root", root),
            ("child", child),
            ("remote child", remote_child),
        ]
    });
    for (name, span) in spans {
        let context = span.trace_context().unwrap();
        let header = context.to_string();
        assert_eq!(header.len(), 55, "{}: {}", name, header);
        assert!(header.starts_with("00-"), "{}: {}", name, header);
        assert!(
            header
                .chars()
                .all(|c| c == '-' || c.is_ascii_digit() || ('a'..='f').contains(&c)),
            "{}: {}",
            name,
            header
        );
        let flags = if name == "remote child" { "-00" } else { "-01" };
        assert!(header.ends_with(flags), "{}: {}", name, header);
        let read: TraceContext = header.parse().unwrap();
        // The tracestate travels in a header of its own.
        let read = match context.trace_state() {
            Some(state) => read.with_trace_state(state),
            None => read,
        };
        assert_eq!(read, context, "{}", name);
    }
}

#[test]
fn flags_this_version_does_not_define_are_not_passed_on_to_children() {
    let ctx: TraceContext = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-ff"
        .parse()
        .unwrap();
    let child = collect::with(Journal::new(), || ferrow::info_span!(parent: &ctx, "child"));
    let header = child.trace_context().unwrap().to_string();
    // Sampled and random go on; the six undefined bits do not.
    assert!(header.ends_with("-03"), "{}", header);
    let grandchild = collect::with(Journal::new(), || {
        child.in_scope(|| ferrow::info_span!("grandchild"))
    });
    assert_eq!(grandchild.trace_context().unwrap().flags(), 0x03);
}
