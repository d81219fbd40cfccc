//! tests/round_trip.rs once more, compiled by rustc with the bridge's
//! FERROW_INSTRUMENT_NO_REFS test hook: the core then sends no references to
//! input trees, so every token the compiler sees was rebuilt by the bridge
//! from its text and span handle (identifiers, punctuation, every literal
//! kind, groups of every delimiter). The resulting test binary must pass.

mod support;

#[test]
fn round_trip_passes_with_every_token_rebuilt() {
    let source = support::manifest_dir().join("tests").join("round_trip.rs");
    let dir = support::scratch_dir("rebuild");
    let binary = dir.join(if cfg!(windows) { "round_trip.exe" } else { "round_trip" });
    let mut cmd = support::rustc(&source, true);
    cmd.arg("--test").arg("-o").arg(&binary);
    if cfg!(ferrow_c_str) {
        cmd.args(["--cfg", "ferrow_c_str"]);
    }
    let built = support::run(&mut cmd);
    assert!(built.status.success(), "rustc failed:\n{}", String::from_utf8_lossy(&built.stderr));
    let ran = support::run(&mut std::process::Command::new(&binary));
    let stdout = String::from_utf8_lossy(&ran.stdout);
    assert!(ran.status.success(), "the rebuilt tests failed:\n{}{}", stdout, String::from_utf8_lossy(&ran.stderr));
    // The same tests ran, not an empty binary.
    assert!(stdout.contains("literals_survive_the_round_trip ... ok"), "{}", stdout);
    let _ = std::fs::remove_dir_all(&dir);
}
