//! Links the C library. By default that is libkorvane_utils.so from the
//! linker's search path; KORVANE_UTILS_LIB_DIR adds a directory to search
//! and KORVANE_UTILS_LIB names another build of it (the tests link the test
//! variant, libkorvane_utils_testing.so). The platform build (Android.bp)
//! runs no build script and links the library through its shared_libs.
use std::env;

fn main() {
    for variable in ["KORVANE_UTILS_LIB_DIR", "KORVANE_UTILS_LIB", "KORVANE_HEADER_BINDINGS"] {
        println!("cargo:rerun-if-env-changed={variable}");
    }
    if let Some(dir) = env::var_os("KORVANE_UTILS_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", dir.to_string_lossy());
    }
    let name = env::var("KORVANE_UTILS_LIB").unwrap_or_else(|_| "korvane_utils".to_string());
    println!("cargo:rustc-link-lib=dylib={name}");
}
