//! Links the C library, libkorvane_utils.so, found in the first of:
//!
//! 1. KORVANE_UTILS_LIB_DIR, a directory to search;
//! 2. the file installed-lib-dir next to Cargo.toml, which `cmake --install`
//!    writes into the installed crate: the library's directory, relative to
//!    the crate;
//! 3. pkg-config's korvane_utils package (its -L directories), when
//!    pkg-config is there and knows it;
//! 4. the linker's own search path.
//!
//! KORVANE_UTILS_LIB names another build of the library (the tests link the
//! test variant, libkorvane_utils_testing.so). The platform build
//! (Android.bp) runs no build script and links the library through its
//! shared_libs.
use std::env;
use std::fs;
use std::path::PathBuf;
use std::process::Command;

fn main() {
    for variable in ["KORVANE_UTILS_LIB_DIR", "KORVANE_UTILS_LIB", "KORVANE_HEADER_BINDINGS", "PKG_CONFIG_PATH"] {
        println!("cargo:rerun-if-env-changed={variable}");
    }
    let manifest_dir = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("cargo sets CARGO_MANIFEST_DIR"));
    let installed = manifest_dir.join("installed-lib-dir");
    println!("cargo:rerun-if-changed={}", installed.display());

    if let Some(dir) = env::var_os("KORVANE_UTILS_LIB_DIR") {
        println!("cargo:rustc-link-search=native={}", PathBuf::from(dir).display());
    } else if let Ok(relative) = fs::read_to_string(&installed) {
        let dir = manifest_dir.join(relative.trim());
        println!("cargo:rustc-link-search=native={}", dir.display());
    } else {
        for dir in pkg_config_lib_dirs() {
            println!("cargo:rustc-link-search=native={dir}");
        }
    }
    let name = env::var("KORVANE_UTILS_LIB").unwrap_or_else(|_| "korvane_utils".to_string());
    println!("cargo:rustc-link-lib=dylib={name}");
}

/// The -L directories pkg-config gives for korvane_utils; none when
/// pkg-config is missing or does not know the package.
fn pkg_config_lib_dirs() -> Vec<String> {
    let output = match Command::new("pkg-config").args(["--libs-only-L", "korvane_utils"]).output() {
        Ok(output) if output.status.success() => output.stdout,
        _ => return Vec::new(),
    };
    String::from_utf8_lossy(&output)
        .split_whitespace()
        .filter_map(|flag| flag.strip_prefix("-L"))
        .map(str::to_string)
        .collect()
}
