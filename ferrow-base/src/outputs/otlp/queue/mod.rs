//! Between the application's threads and the exporter's: bounded queues that never make the application wait.

pub(crate) mod ring;
pub(crate) mod shard;
pub(crate) mod sharded;
