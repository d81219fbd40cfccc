//! The bridges to other facades, built on the core's public interface.
