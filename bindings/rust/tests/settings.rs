//! parse_xml, needed_collection and is_dir against a test root.
mod common;

use common::{app_settings, root, shared_prefs, system_settings, write};
use korvane_utils::{is_dir, needed_collection, parse_xml, parse_xml_bytes, Error, PathKind};
use std::fs;
use std::os::unix::fs::symlink;
use std::os::unix::net::UnixListener;
use std::sync::{Mutex, MutexGuard};

// Every lookup reads the system-wide settings file instead of its own
// whenever it is there, and needed_collection reads the one app settings
// file: the tests that look up or change settings take turns.
static SETTINGS: Mutex<()> = Mutex::new(());

fn settings_turn() -> MutexGuard<'static, ()> {
    SETTINGS.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

#[test]
fn parse_xml_reads_the_value_of_a_key() {
    let _turn = settings_turn();
    let path = root().join("settings.xml");
    let document = shared_prefs(&[("file_size", "5"), ("emoji", "\u{1f600} ok"), ("empty", ""), ("dup", "1")])
        .replace("</map>", "<x other='dup'>2</x></map>");
    write(&path, document);
    let cases = [
        ("file_size", "5"),
        ("emoji", "\u{1f600} ok"),
        ("empty", "\n"), // no text of its own: the next piece, the line break
        ("missing", ""),
        ("dup", "2"), // the last element carrying the key, under any attribute
    ];
    for (key, value) in cases {
        assert_eq!(parse_xml(&path, key).as_deref(), Ok(value), "key {key}");
    }
}

#[test]
fn the_value_is_the_first_character_data_after_the_start_tag() {
    let _turn = settings_turn();
    let path = root().join("pieces.xml");
    write(
        &path,
        "<map>\n<int name='empty' value='7' />\n<string name='next'/>after\
         <string name='entity'>1&amp;2</string>\
         <string name='lines'>12\n34</string>\
         <string name='cl\u{e9}'>accent</string></map>",
    );
    let cases: [(&[u8], &[u8]); 6] = [
        (b"empty", b"\n"),       // no text of its own: the line break after it
        (b"next", b"after"),      // the next text, outside the element
        (b"entity", b"1"),        // a reference ends the value
        (b"lines", b"12"),        // so does a line break
        (b"cl\xc3\xa9", b"accent"), // a key is bytes, here UTF-8
        (b"\xff", b""),           // a key that is not UTF-8 matches nothing
    ];
    for (key, value) in cases {
        assert_eq!(parse_xml_bytes(&path, key).as_deref(), Ok(value), "key {key:?}");
    }
}

#[test]
fn parse_xml_without_a_value() {
    let _turn = settings_turn();
    let broken = root().join("broken.xml");
    write(&broken, "<map><string name=\"k\">1</string>");
    let long = root().join("long_keys.xml");
    write(&long, shared_prefs(&[(&"k".repeat(255), "ok"), (&"k".repeat(256), "no")]));
    assert_eq!(parse_xml(&long, "k".repeat(255)).as_deref(), Ok("ok"));

    let cases = [
        ("missing file", root().join("none.xml"), "k".to_string()),
        ("a directory", root(), "k".to_string()),
        ("not well formed", broken, "k".to_string()),
        ("key of 256 bytes", long, "k".repeat(256)),
    ];
    for (name, path, key) in cases {
        assert_eq!(parse_xml(&path, &key), Err(Error::MissingValue), "{name}");
    }
    assert_eq!(parse_xml(root().join("a\0b"), "k"), Err(Error::InteriorNul { argument: "path" }));
    assert_eq!(parse_xml(root(), "k\0"), Err(Error::InteriorNul { argument: "key" }));
}

#[test]
fn a_value_cut_inside_a_character_is_not_utf8() {
    let _turn = settings_turn();
    // 300 bytes, cut to 256 by the library: inside the two-byte character.
    let value = format!("{}\u{e9}{}", "v".repeat(255), "w".repeat(43));
    let path = root().join("cut.xml");
    write(&path, shared_prefs(&[("long", &value)]));
    let mut expected = vec![b'v'; 255];
    expected.push(0xc3);
    assert_eq!(parse_xml_bytes(&path, "long"), Ok(expected.clone()));
    match parse_xml(&path, "long") {
        Err(Error::NotUtf8(e)) => assert_eq!(e.into_bytes(), expected),
        other => panic!("expected NotUtf8, got {other:?}"),
    }
}

#[test]
fn needed_collection_reads_the_switch() {
    let _turn = settings_turn();
    let _ = fs::remove_file(app_settings());
    assert_eq!(needed_collection("1001"), Err(Error::MissingValue));

    write(
        &app_settings(),
        shared_prefs(&[("1001", "1"), ("1002", "0"), ("1003", " 12abc"), ("1004", "abc"), ("1005", "-3")]),
    );
    let cases = [("1001", true), ("1002", false), ("1003", true), ("1004", false), ("1005", true), ("1006", false)];
    for (key, on) in cases {
        assert_eq!(needed_collection(key), Ok(on), "key {key}");
    }
    assert_eq!(needed_collection("10\0"), Err(Error::InteriorNul { argument: "key" }));

    // The system-wide file, when readable, is read instead.
    write(&system_settings(), shared_prefs(&[("1002", "7")]));
    let overridden = (needed_collection("1002"), needed_collection("1001"));
    fs::remove_file(system_settings()).expect("remove the system-wide file");
    fs::remove_file(app_settings()).expect("remove the app file");
    assert_eq!(overridden, (Ok(true), Ok(false)));
}

#[test]
fn is_dir_tells_what_a_path_names() {
    let dir = root().join("kinds");
    fs::create_dir_all(&dir).expect("make the directory");
    write(&dir.join("file"), "x");
    let _ = fs::remove_file(dir.join("link"));
    symlink(&dir, dir.join("link")).expect("make the link");
    let _ = fs::remove_file(dir.join("socket"));
    let _socket = UnixListener::bind(dir.join("socket")).expect("make the socket");
    let cases = [
        (dir.clone(), PathKind::Directory),
        (dir.join("file"), PathKind::RegularFile),
        (dir.join("link"), PathKind::Directory),
        (dir.join("missing"), PathKind::Other),
        ("".into(), PathKind::Other),
        (dir.join("socket"), PathKind::Other),
        // Cut at the zero byte this would name the directory.
        (dir.join("\0missing"), PathKind::Other),
    ];
    for (path, kind) in cases {
        assert_eq!(is_dir(&path), kind, "{}", path.display());
    }
}
