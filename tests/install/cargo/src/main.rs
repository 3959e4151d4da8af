//! Queries without side effects on the real store.
use korvane_utils::{is_dir, write_data, Error, PathKind};

fn main() {
    let root_kind = is_dir("/");
    let foreign = write_data("power", "battery", "text", false); // no module tag
    if root_kind != PathKind::Directory || foreign != Err(Error::Refused) {
        eprintln!("cargo consumer: unexpected results {root_kind:?} {foreign:?}");
        std::process::exit(1);
    }
    println!("cargo consumer: ok");
}
