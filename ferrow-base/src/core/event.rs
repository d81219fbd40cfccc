//! Recording an event for each collector of a set that wants it.

use super::callsite::{Callsite, Parent};
use super::collect::{Event, Fields, Metadata, Names};
use super::dispatch::SetRef;
use super::handle::{inherit, Lineage};
use super::time::Lazy;
use crate::field::Value;
use crate::Level;

/// Records an event of `callsite` at `level` for the collectors of `set`
/// in `mask`, each told its own view of the parent.
pub(crate) fn record(
    callsite: &'static Callsite,
    set: &SetRef,
    mask: usize,
    level: Level,
    parent: Parent<'_>,
    values: &[&dyn Value],
) {
    record_with(
        callsite.metadata(level),
        callsite.names(),
        set,
        mask,
        parent,
        values,
    )
}

/// Records an event that has no call site of its own (a `log` record):
/// each collector of the current thread's set is asked whether it wants
/// it. Nobody wanting it is the end of it: such an event never goes to the
/// `log` fallback, where it may have come from.
#[cfg(feature = "log")]
pub(crate) fn record_unlisted(
    metadata: Metadata<'static>,
    names: Names<'static>,
    values: &[&dyn Value],
) {
    if !super::dispatch::level_wanted(metadata.level()) {
        return;
    }
    let set = match super::dispatch::current() {
        Some(set) => set,
        None => return,
    };
    let mask = set.get().wanting(&metadata);
    if mask != 0 {
        record_with(metadata, names, &set, mask, Parent::Current, values);
    }
}

fn record_with(
    metadata: Metadata<'static>,
    names: Names<'static>,
    set: &SetRef,
    mask: usize,
    parent: Parent<'_>,
    values: &[&dyn Value],
) {
    let set = set.get();
    let mut lineage = Lineage::none(set.len());
    inherit(parent, set, &mut lineage);
    let fields = Fields::new(names, values);
    let context = lineage.context();
    // Read once, by the first collector that asks, for all of them.
    let time = Lazy::new();
    let mut mask = mask;
    while mask != 0 {
        let k = mask.trailing_zeros() as usize;
        mask &= mask - 1;
        if k >= set.len() {
            break;
        }
        set.get(k).event(&Event {
            metadata,
            parent: lineage.slot(k).id,
            context,
            fields,
            time: &time,
        });
    }
}
