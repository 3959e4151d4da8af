//! Many threads calling at once: no record is lost or torn, and no lookup
//! sees another thread's value.
mod common;

use common::{module_dir, record_files, root, shared_prefs, write};
use korvane_utils::{parse_xml, write_data};
use std::fs;
use std::thread;

const THREADS: usize = 16;

fn text_of(thread: usize, record: usize) -> String {
    // Different lengths and characters, so that a torn record shows.
    format!("thread {thread} record {record} {}", "\u{e9}\u{1f600}".repeat(record))
}

#[test]
fn records_of_concurrent_writers_stay_whole() {
    root();
    const RECORDS: usize = 40;
    let failures: Vec<usize> = (0..THREADS)
        .map(|t| {
            thread::spawn(move || {
                (0..RECORDS)
                    .filter(|&r| {
                        let text = text_of(t, r);
                        write_data("conc", "conc_data", &text, false) != Ok(text.len())
                    })
                    .count()
            })
        })
        .collect::<Vec<_>>()
        .into_iter()
        .map(|handle| handle.join().expect("writer thread"))
        .collect();
    assert_eq!(failures, vec![0; THREADS]);

    let mut stored = Vec::new();
    for file in record_files("conc") {
        let content = fs::read_to_string(module_dir("conc").join(file)).expect("UTF-8 records");
        stored.extend(content.split_terminator("\r\n").map(str::to_string));
    }
    let mut expected: Vec<String> =
        (0..THREADS).flat_map(|t| (0..RECORDS).map(move |r| text_of(t, r))).collect();
    stored.sort();
    expected.sort();
    assert_eq!(stored, expected);
}

#[test]
fn each_thread_gets_its_own_lookup_value() {
    let handles: Vec<_> = (0..THREADS)
        .map(|t| {
            let path = root().join(format!("settings_{t}.xml"));
            let value = format!("value of {t} \u{1f600}");
            write(&path, shared_prefs(&[("key", &value)]));
            thread::spawn(move || (0..200).filter(|_| parse_xml(&path, "key").as_ref() != Ok(&value)).count())
        })
        .collect();
    let mismatches: Vec<usize> = handles.into_iter().map(|h| h.join().expect("lookup thread")).collect();
    assert_eq!(mismatches, vec![0; THREADS]);
}
