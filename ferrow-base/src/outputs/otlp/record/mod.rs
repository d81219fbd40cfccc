//! Recording, on the application's threads: the collector, the records of open spans in reused slots, their attributes.

pub(crate) mod attributes;
pub(crate) mod collector;
pub(crate) mod limits;
pub(crate) mod model;
pub(crate) mod names;
pub(crate) mod recycle;
pub(crate) mod slots;
