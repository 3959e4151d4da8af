//! write_file, write_data and write_cmd against a test root.
mod common;

use common::{fresh_module, module_dir, only_record_file, record, record_files};
use korvane_utils::{write_cmd, write_data, write_file, Error, WriteMode};
use std::fs;
use std::os::unix::ffi::OsStrExt;

#[test]
fn write_file_stores_the_text_and_counts_its_bytes() {
    let module = fresh_module("plain");
    assert_eq!(write_file(&module, None, "h\u{e9}llo!", WriteMode::Append, false), Ok(7));
    let files = record_files(&module);
    assert_eq!(files.len(), 1);
    let name = files[0].as_bytes();
    assert!(
        name.len() == 21 && name.ends_with(b".txt") && name[4] == b'-' && name[10] == b'_',
        "{}",
        files[0]
    );
    assert_eq!(only_record_file(&module), record("h\u{e9}llo!".as_bytes()));

    // An empty prefix is no prefix.
    let unnamed = fresh_module("plain");
    assert_eq!(write_file(&unnamed, Some(""), "x", WriteMode::Append, false), Ok(1));
    assert_eq!(record_files(&unnamed)[0].len(), 21);
}

#[test]
fn texts_are_stored_as_their_bytes() {
    let cases: &[(&str, &[u8])] = &[
        ("ascii", b"plain"),
        ("two-byte", "\u{e9}t\u{e9}".as_bytes()),
        ("emoji", &[0xf0, 0x9f, 0x98, 0x80]),
        ("flag", "\u{1f1eb}\u{1f1f7}".as_bytes()),
        ("control", b"tab\tbell\x07"),
        ("not UTF-8", &[0xff, 0xfe, b'x', 0x80, 0xc3]),
    ];
    for (name, text) in cases {
        let module = fresh_module("bytes");
        assert_eq!(write_file(&module, None, text, WriteMode::Append, false), Ok(text.len()), "{name}");
        assert_eq!(only_record_file(&module), record(text), "{name}");
    }
}

#[test]
fn the_header_block_comes_first() {
    let module = fresh_module("header");
    let prefix = format!("{module}_x");
    assert_eq!(write_file(&module, Some(&prefix), "text", WriteMode::Append, true), Ok(4));
    let file = String::from_utf8(only_record_file(&module)).expect("UTF-8");
    let lines: Vec<&str> = file.split("\r\n").collect();
    assert_eq!(lines.len(), 5, "{file:?}");
    assert_eq!(lines[0], "");
    assert!(lines[1].len() == 19 && lines[1].as_bytes()[10] == b' ', "{file:?}");
    assert_eq!(&lines[2..], ["unknown", "text", ""]);
    assert!(record_files(&module)[0].starts_with(&format!("{prefix}_")));
}

#[test]
fn append_adds_to_todays_file_and_truncate_starts_another() {
    let module = fresh_module("modes");
    let prefix = format!("{module}_log");
    assert_eq!(write_file(&module, Some(&prefix), "a", WriteMode::Append, false), Ok(1));
    assert_eq!(write_file(&module, Some(&prefix), "b", WriteMode::Append, false), Ok(1));
    assert_eq!(only_record_file(&module), b"a\r\nb\r\n");

    // Truncate names the file by the current second: a new file, or within
    // the same second the same file emptied first.
    assert_eq!(write_file(&module, Some(&prefix), "c", WriteMode::Truncate, false), Ok(1));
    let files = record_files(&module);
    let last = fs::read(module_dir(&module).join(files.last().expect("a file"))).expect("read");
    assert_eq!(last, b"c\r\n");
}

#[test]
fn refused_writes_are_errors() {
    let module = fresh_module("refused");
    let cases: Vec<(&str, Result<usize, Error>)> = vec![
        ("empty content", write_file(&module, None, "", WriteMode::Append, false)),
        ("empty module", write_file("", None, "x", WriteMode::Append, false)),
        ("module ..", write_file("..", None, "x", WriteMode::Append, false)),
        ("slash in module", write_file("a/b", None, "x", WriteMode::Append, false)),
        ("slash in file name", write_file(&module, Some("a/b"), "x", WriteMode::Append, false)),
        ("foreign file name", write_data(&module, "other_battery", "x", false)),
        ("no underscore", write_data(&module, format!("{module}battery"), "x", false)),
        ("module of 127 bytes", write_data("m".repeat(127), format!("{}_x", "m".repeat(127)), "x", false)),
    ];
    for (name, result) in cases {
        assert_eq!(result, Err(Error::Refused), "{name}");
    }
    assert_eq!(record_files(&module), Vec::<String>::new());
}

#[test]
fn zero_bytes_are_refused_before_the_call() {
    let module = fresh_module("nul");
    let file_name = format!("{module}_x");
    // Cut at the zero byte, each of these would be a valid call.
    let cases: Vec<(Result<usize, Error>, &str)> = vec![
        (write_file(&module, None, "abc\0def", WriteMode::Append, false), "content"),
        (write_file(&module, None, b"a\0b", WriteMode::Append, false), "content"),
        (write_file(format!("{module}\0x"), None, "abc", WriteMode::Append, false), "module"),
        (write_file(&module, Some("p\0/x"), "abc", WriteMode::Append, false), "file_name"),
        (write_data(&module, &file_name, "a\0b", false), "content"),
        (write_data(&module, format!("{file_name}\0"), "ab", false), "file_name"),
    ];
    for (result, argument) in cases {
        assert_eq!(result, Err(Error::InteriorNul { argument }));
    }
    // A command with a zero byte refuses the whole call, naming the
    // command, wherever it stands: no command runs, not even those before.
    let commands: [(&[&str], usize); 3] = [
        (&["echo x\0; rm -rf /", "echo y"], 0),
        (&["echo y", "echo x\0y", "echo z"], 1),
        (&["echo y", "echo z", "\0"], 2),
    ];
    for (cmds, index) in commands {
        assert_eq!(write_cmd(&module, &file_name, cmds, false), Err(Error::InteriorNulCommand { index }), "{cmds:?}");
    }
    assert_eq!(
        Error::InteriorNulCommand { index: 1 }.to_string(),
        "cmds[1] holds a zero byte, which the library cannot take; no command was run"
    );
    assert_eq!(record_files(&module), Vec::<String>::new(), "nothing written, no command run");
}

#[test]
fn names_that_are_not_utf8_are_passed_as_bytes() {
    let stem = fresh_module("raw");
    let module = [stem.as_bytes(), b"\xff\xfe"].concat();
    let file_name = [module.as_slice(), b"_\xc3("].concat();
    assert_eq!(write_data(&module, &file_name, "text", false), Ok(4));
    let dir = module_dir(&stem).with_file_name(std::ffi::OsStr::from_bytes(&module));
    let names: Vec<Vec<u8>> = fs::read_dir(&dir)
        .expect("the module directory, named by its bytes")
        .map(|entry| entry.expect("an entry").file_name().as_bytes().to_vec())
        .collect();
    assert_eq!(names.len(), 1);
    assert!(names[0].starts_with(&file_name), "{:?}", names[0]);

    assert_eq!(write_file(&module, None, "x", WriteMode::Truncate, false), Ok(1));
    assert_eq!(write_cmd(&module, &file_name, &[b"echo \xff".as_slice()], false), Ok(()));
}

#[test]
fn write_data_writes_a_file_name_of_its_module() {
    let module = fresh_module("data");
    let file_name = format!("my_{module}_battery");
    assert_eq!(write_data(&module, &file_name, "87 %", false), Ok(4));
    assert_eq!(write_data(&module, &file_name, [0xffu8, 0x01], false), Ok(2));
    assert_eq!(only_record_file(&module), b"87 %\r\n\xff\x01\r\n");
    assert!(record_files(&module)[0].starts_with(&format!("{file_name}_")));
}

#[test]
fn write_cmd_stores_each_command_and_its_output_lines() {
    let module = fresh_module("cmd");
    let file_name = format!("{module}_diag");
    let cmds = ["echo one", "printf 'a\\n\\nb\\n'"];
    assert_eq!(write_cmd(&module, &file_name, &cmds, false), Ok(()));
    assert_eq!(
        only_record_file(&module),
        b"cmd: echo one\r\none\r\ncmd: printf 'a\\n\\nb\\n'\r\na\r\nb\r\n".to_vec()
    );

    let owned: Vec<String> = vec!["echo two".to_string()];
    assert_eq!(write_cmd(&module, &file_name, &owned, false), Ok(()));

    let none: [&str; 0] = [];
    assert_eq!(write_cmd(&module, &file_name, &none, true), Ok(()));
    assert_eq!(write_cmd(&module, "foreign_diag", &["echo x"], true), Err(Error::Refused));
    assert!(only_record_file(&module).ends_with(b"cmd: echo two\r\ntwo\r\n"));
}
