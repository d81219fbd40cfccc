//! `ferrow-expand` as cargo builds it: the C++ CLI (main.cpp and the
//! `cmd_*.cpp` beside it), compiled with the core by build.rs, does all the
//! work; this only hands it the process's arguments and returns its exit
//! status.

use std::ffi::CString;
use std::os::raw::{c_char, c_int};

extern "C" {
    /// main.cpp's entry, `main` in the CMake build.
    fn ferrow_expand_main(argc: c_int, argv: *mut *mut c_char) -> c_int;
}

fn main() {
    restore_sigpipe();
    let args: Vec<CString> = std::env::args_os().map(c_arg).collect();
    // argv as C has it: the strings, then a null pointer. They live until
    // the process exits.
    let mut argv: Vec<*mut c_char> = args.into_iter().map(CString::into_raw).collect();
    let argc = c_int::try_from(argv.len()).expect("argument count");
    argv.push(std::ptr::null_mut());
    // SAFETY: argv holds argc valid NUL-terminated strings and a final null
    // pointer, alive for the whole call, as a C main expects.
    let status = unsafe { ferrow_expand_main(argc, argv.as_mut_ptr()) };
    // exit() flushes C's stdio and the C++ streams, as returning from a C
    // main does.
    std::process::exit(status);
}

/// An argument as the C++ CLI reads it: the bytes the OS gave on Unix; on
/// Windows, UTF-8 (the CMake build gets the ANSI code page there, the same
/// for ASCII arguments).
fn c_arg(arg: std::ffi::OsString) -> CString {
    #[cfg(unix)]
    let bytes = {
        use std::os::unix::ffi::OsStringExt;
        arg.into_vec()
    };
    #[cfg(not(unix))]
    let bytes = arg.to_string_lossy().into_owned().into_bytes();
    // A process argument is a C string: it cannot hold a NUL.
    CString::new(bytes).expect("an argument without NUL bytes")
}

/// Rust's runtime ignores SIGPIPE; a C program dies of it quietly when the
/// reader of its output goes away (`ferrow-expand tokens FILE | head`), and
/// so does the CMake build of the CLI.
#[cfg(unix)]
fn restore_sigpipe() {
    // The value on Linux, macOS and the BSDs; SIG_DFL is 0 on all of them.
    const SIGPIPE: c_int = 13;
    const SIG_DFL: usize = 0;
    extern "C" {
        fn signal(signum: c_int, handler: usize) -> usize;
    }
    // SAFETY: restores the default action before any thread or output.
    unsafe {
        signal(SIGPIPE, SIG_DFL);
    }
}

#[cfg(not(unix))]
fn restore_sigpipe() {}
