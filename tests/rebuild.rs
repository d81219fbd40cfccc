//! The bridge's way back to rustc when it rebuilds tokens instead of
//! cloning input trees.
//!
//! The tests compile with the FERROW_INSTRUMENT_NO_REFS test hook: the core
//! then sends no references to input trees, so every token rustc sees was
//! rebuilt by the bridge from its text and span handle (identifiers,
//! punctuation, every literal kind, groups of every delimiter). Under it,
//! tests/round_trip.rs must still pass, deep nesting must get through, and an
//! output the bridge rejects must turn into one clean error.

mod support;

#[test]
fn round_trip_passes_with_every_token_rebuilt() {
    let source = support::manifest_dir().join("tests").join("round_trip.rs");
    let dir = support::scratch_dir("rebuild");
    let binary = dir.join(if cfg!(windows) {
        "round_trip.exe"
    } else {
        "round_trip"
    });
    let mut cmd = support::rustc(&source, true);
    cmd.arg("--test").arg("-o").arg(&binary);
    if cfg!(ferrow_c_str) {
        cmd.args(["--cfg", "ferrow_c_str"]);
    }
    let built = support::run(&mut cmd);
    assert!(
        built.status.success(),
        "rustc failed:\n{}",
        String::from_utf8_lossy(&built.stderr)
    );
    let ran = support::run(&mut std::process::Command::new(&binary));
    let stdout = String::from_utf8_lossy(&ran.stdout);
    assert!(
        ran.status.success(),
        "the rebuilt tests failed:\n{}{}",
        stdout,
        String::from_utf8_lossy(&ran.stderr)
    );
    // The same tests ran, not an empty binary.
    assert!(
        stdout.contains("literals_survive_the_round_trip ... ok"),
        "{}",
        stdout
    );
    let _ = std::fs::remove_dir_all(&dir);
}

/// Nesting as deep as rustc itself takes (it overflows its own stack not
/// far beyond 10,000 levels), through both ways back: cloned input trees
/// and rebuilt groups.
#[test]
fn deep_nesting_passes_through_both_ways() {
    const DEPTH: usize = 5000;
    let dir = support::scratch_dir("deep");
    let source = dir.join("deep.rs");
    let text = format!(
        "macro_rules! ignore {{ ($($t:tt)*) => {{ 0 }}; }}\n\
         #[ferrow_instrument::instrument]\n\
         pub fn deep() -> u32 {{ let n = ignore!{}1{}; n }}\n",
        "(".repeat(DEPTH),
        ")".repeat(DEPTH)
    );
    std::fs::write(&source, text).expect("write the source");
    for &no_refs in &[false, true] {
        let mut cmd = support::rustc(&source, no_refs);
        cmd.args(["--crate-type=lib", "--emit=metadata", "--out-dir"])
            .arg(&dir);
        let built = support::run(&mut cmd);
        assert!(
            built.status.success(),
            "no_refs={}: {}",
            no_refs,
            String::from_utf8_lossy(&built.stderr)
        );
    }
    let _ = std::fs::remove_dir_all(&dir);
}

/// `$crate` cannot be made by `Ident::new`, so with every token rebuilt an
/// item that holds one is an output the bridge rejects. That must come out
/// as one internal error at the attribute, with the item kept so that
/// nothing else fails.
#[test]
fn a_rejected_output_is_one_internal_error_at_the_call_site() {
    let dir = support::scratch_dir("rejected");
    let source = dir.join("rejected.rs");
    let text = "pub fn helper() -> u32 { 1 }\n\
                macro_rules! make {\n    () => {\n        \
                #[ferrow_instrument::instrument]\n        \
                pub fn made() -> u32 { $crate::helper() }\n    };\n}\n\
                make!();\n\
                pub fn user() -> u32 { made() }\n";
    std::fs::write(&source, text).expect("write the source");
    let mut cmd = support::rustc(&source, true);
    cmd.args([
        "--crate-type=lib",
        "--emit=metadata",
        "--error-format=short",
        "--out-dir",
    ])
    .arg(&dir);
    let built = support::run(&mut cmd);
    let stderr = String::from_utf8_lossy(&built.stderr);
    assert!(!built.status.success());
    let errors: Vec<&str> = stderr.lines().filter(|l| l.contains("error")).collect();
    assert_eq!(errors.len(), 2, "{}", stderr); // the error and "aborting due to"
    assert!(
        errors[0].contains(
            "rejected.rs:4:9: error: internal error in #[instrument]: malformed output buffer: "
        ),
        "{}",
        stderr
    );
    let _ = std::fs::remove_dir_all(&dir);
}
