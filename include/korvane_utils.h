/*
 * libkorvane_utils: a bounded, on-device store of diagnostic text logs.
 *
 * Records are appended to per-module files below the log root
 * "/data/plog":
 *
 *   /data/plog/
 *     <module>/
 *       <file_name>_YYYY-MM-DD_HHMMSS.txt   one file per day and prefix,
 *       ...                                  rolled over when full
 *
 * While it writes, the library keeps the store within three size limits
 * (per record file, per module directory, for the whole root), read from
 * the event-ID settings file, and refuses to write when the data partition
 * has 100 MB or less free. Failures are reported on the platform log
 * (system buffer, debug priority, tag "Collection").
 *
 * The library has no threads, no set-up and no tear-down call. Every
 * function may be called from any thread of any number of processes;
 * no descriptor, stream or parser stays open between calls. No descriptor
 * the library opens is ever 0, 1 or 2: a client that closed its standard
 * input, output or error keeps those numbers free, and nothing of the
 * library (a record file, a command's pipe) stands in for them. The calls
 * never wait for the kernel's random pool, also early in boot.
 *
 * Common to all six functions:
 *   - errno: unspecified on return, on success and on failure alike (the
 *     calls inside may set it); the cause of a failure is in the message
 *     logged, never in errno. Save errno around a call if you need it.
 *   - Not async-signal-safe: the functions allocate, open files and
 *     format local time. Do not call them from a signal handler; one
 *     that does all the same (a crash reporter's), nested in a call it
 *     interrupted, runs. The library holds no lock of its own that a
 *     thread could be left holding: none of its fork handlers ever waits,
 *     and a call's waits for other writers (a record file's lock, a
 *     directory another user has only just made) are bounded.
 *   - Fork: any thread may fork at any moment, also from a signal handler
 *     inside a call (that call finishes in the parent and in the child).
 *     A child forked while other threads are inside the library may call
 *     the six functions, and so may the client's own pthread_atfork
 *     handlers (prepare, parent and child), registered before or after
 *     the library was loaded; write_cmd only is refused in them (see
 *     write_cmd).
 *   - Thread exit: a thread's thread_local and pthread_key destructors
 *     may call the six functions, in any order with the library's own.
 *   - Cancellation: a call is not cancellable part-way; a cancel request
 *     made during a call is acted on at the thread's first cancellation
 *     point after it returns, and costs the library nothing (no
 *     descriptor, lock or half-written record is left). A thread that
 *     leaves a call by siglongjmp from a signal handler blocks no later
 *     call, but the descriptors that call had open stay open, a record
 *     file's lock with them (see docs/reliability.md for this and what
 *     else is not promised).
 *   - Stack and cost: each function says how much of the calling thread's
 *     stack it needs (measured on x86-64 and arm64, with a margin) and
 *     what one call costs. Every record reads the settings file, scans the
 *     store and reopens its file afresh; the costs are those of a 15-core
 *     x86-64 machine on ext4 (docs/performance.md), a device is slower.
 */
#ifndef KORVANE_UTILS_H
#define KORVANE_UTILS_H

#if defined(KORVANE_UTILS_BUILDING)
#define KORVANE_EXPORT __attribute__((visibility("default")))
#else
#define KORVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Appends (or, in truncate mode, rewrites) one record in the module
 * directory "/data/plog/<module>".
 *
 * A record is: when `with_header` is 1, the header block
 * "\r\n" YYYY-MM-DD HH:MM:SS "\r\n" <ro.pemu.product.version or "unknown">
 * "\r\n"; then the text, cut to the file-size limit; then "\r\n". The whole
 * record is written in one call, so records of concurrent writers never
 * interleave. The record file ends with mode 0777.
 *
 * `module`      required, not empty, not "." or "..", no "/".
 * `file_name`   file-name prefix, no "/"; null or "" for none. Files are
 *               named <file_name>_YYYY-MM-DD_HHMMSS.txt (or
 *               YYYY-MM-DD_HHMMSS.txt without a prefix).
 * `content`     required, not empty; the record text.
 * `append`      1 appends to today's latest file of the prefix while the
 *               text fits the file-size limit; any other value starts (or
 *               empties) the file named by the current second.
 * `with_header` 1 writes the header block; any other value writes none.
 *
 * Returns the number of text bytes written (0 up to the file-size limit;
 * the header block and the closing "\r\n" are not counted; after a failed
 * write, the text bytes stored before it: when not even the closing
 * "\r\n" fits (a full disk), the record's last two bytes become it), or
 * -1 when the arguments are invalid, "/data" has 100 MB or less free or
 * cannot be queried, the directories cannot be prepared, the record-file
 * path does not fit 256 bytes, the record file cannot be opened as a
 * regular file of one link (a link, pipe, device or hard link put in its
 * place is left untouched), or another process held the lock of the only
 * file the record could take (this second's) for over 2 s: every writer
 * appends under an exclusive flock of the file, and a file whose lock
 * another holds for 100 ms gives way to a new one.
 * Every failure is logged. A write past the process's RLIMIT_FSIZE fails
 * as any write does: SIGXFSZ is held off the calling thread and the one
 * the write raised is taken back.
 *
 * Thread-safe.
 * Stack: needs 32 KiB (measured: 25.2 KiB, x86-64, gcc -O2).
 * Cost: about 90 us in a store of a few files with a 2 KB settings file,
 * plus about 2 us per record file in the store (530 us at 100 files,
 * 2.9 ms at 1,000), plus about 0.7 ms for a 64 KB settings file; some 269
 * system calls at 100 files.
 */
KORVANE_EXPORT int write_file(const char* module, const char* file_name, const char* content,
                              int append, int with_header);

/*
 * Appends one record like write_file in append mode, after checking that
 * `file_name` belongs to `module`: it must contain `module` followed by "_"
 * (for module "power": "power_battery" and "my_power_x" belong,
 * "powerbattery" does not).
 *
 * Returns the result of write_file, or -1 (with no message) when an
 * argument is null, `module` is longer than 126 bytes, or `file_name` does
 * not belong to `module`.
 *
 * Thread-safe.
 * Stack: needs 32 KiB (measured: 25.2 KiB, x86-64, gcc -O2).
 * Cost: that of write_file.
 */
KORVANE_EXPORT int write_data(const char* module, const char* file_name, const char* content,
                              int with_header);

/*
 * Runs `cmd_count` diagnostic commands one after another through the shell
 * and stores, for each, the record "cmd: <command>" followed by every line
 * of its output as a record of its own (append mode; lines longer than
 * 1023 bytes become several records; empty lines are dropped).
 *
 * A command text containing "logcat" runs
 * "logcat -v time -b system -b main -b events -t 500"; one containing "top"
 * (and not "logcat") runs "top -m 10 -t -n 3"; any other text is run as
 * given, and is refused (not run, nothing stored, a message logged) when it
 * is 128 bytes or longer. A null command is skipped without a message, as
 * the call's other bad arguments are refused. `with_header` applies to the first
 * command record written only (a refused command passes it on). The
 * started shell inherits no descriptor of the library, and its standard
 * input is /dev/null (its standard error too when the caller's is closed);
 * it starts with no signal blocked and every signal at its default action.
 * A command's output is read to its end whatever signals interrupt the
 * calling thread; once the shell has exited, output is stored for 200 ms
 * more (by the monotonic clock, however much of it there is, so a process
 * the shell left in the background that keeps writing cannot hold the
 * call), then the pipe is closed and the next command runs; when no
 * process holds the pipe any longer by then, what it still holds is
 * stored to its end.
 *
 * Returns -1 (with no message) when `module`, `file_name` or `cmds` is null,
 * `module` is longer than 126 bytes, or `file_name` does not belong to
 * `module` (see write_data); -1 also, with no record and no message, when
 * called while its thread forks: from a pthread_atfork handler that runs
 * after the library's own has seen the fork begin (a handler registered
 * before the library was loaded: prepare, parent and child alike), or
 * from any handler of the fork write_cmd itself makes for a command (also
 * in that command's child). A handler registered after the library may
 * run its commands once, but never forks without end. Otherwise 0,
 * whatever the commands and the writes did (also when `cmd_count` is less
 * than 1).
 *
 * Forks the calling process: for each command run, the library forks
 * (fork(), so the client's pthread_atfork handlers run) and the child
 * execs "/system/bin/sh -c <command>"; the call waits for that child
 * itself and reaps it, and no other child of the client.
 *
 * Thread-safe; blocks the calling thread while the commands run (and a
 * cancel request made meanwhile waits for them, see above).
 * Stack: needs 32 KiB (measured: 28.4 KiB, x86-64, gcc -O2).
 * Cost: the commands' own run time, one fork and exec of the shell per
 * command, and one write_file per record stored.
 */
KORVANE_EXPORT int write_cmd(const char* module, const char* file_name, const char* const* cmds,
                             int cmd_count, int with_header);

/*
 * Looks up the value of `key` in the event-ID settings file. A setting is
 * an element that carries `key` as the value of one of its attributes (for
 * a shared-preferences file, <string name="key">text</string>); its value
 * is the first piece of character data after that element's start tag, at
 * most 256 bytes, and the last such element in the document wins. That is
 * the element's text up to its first line break or entity reference
 * ("1&amp;2" gives "1"); an element with no text of its own gives the next
 * character data after it, wherever it is. The system-wide file
 * "/data/hmxcore/event_id_info.xml" is read instead of `path` whenever it
 * is readable.
 *
 * Returns a zero-terminated text that belongs to the calling thread and
 * stays unchanged until that thread's next call of parse_xml (other
 * threads' lookups never change it, nor do calls made at another thread's
 * exit, from its thread_local or pthread_key destructors); the text is
 * empty when no element
 * carries the key. Returns null when `key` or `path` is null, `key` is 256
 * bytes or longer (a message is printed on standard output), the file
 * cannot be opened as a regular file, or the XML is not well formed (the
 * parser's error and line are printed on standard output). A document
 * nested deeper than 16 elements, or one whose parse needs more than 1 MiB
 * of memory, counts as not well formed.
 *
 * Standard output: each message is one write to descriptor 1, made after
 * the parse has ended and never through the client's stdio
 * buffer; it is dropped when standard output cannot take it at once (a
 * pipe that is full or has no reader raises no SIGPIPE), and a message
 * an earlier call wrote within the last 60 seconds is not written again.
 *
 * Thread-safe: lookups of several threads run at once, none waits for
 * another's.
 * Stack: needs 16 KiB (measured: 7.9 KiB; the file is read into the
 * parser's own buffer).
 * Cost: one open and one parse of the file: about 30 us for 2 KB, 0.7 ms
 * for 64 KB, growing with the file's size.
 */
KORVANE_EXPORT const char* parse_xml(const char* path, const char* key);

/*
 * Tells whether collection is switched on for `key` in the settings app's
 * file "/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml"
 * (or the system-wide file, see parse_xml).
 *
 * Returns 1 when the value read as a decimal integer (as atol reads it:
 * leading white space, an optional sign, digits) is non-zero; 0 when it is
 * zero, which includes a missing key and a text without leading digits;
 * -1 when parse_xml gives null.
 *
 * Thread-safe.
 * Stack: needs 16 KiB (that of parse_xml).
 * Cost: that of parse_xml.
 */
KORVANE_EXPORT int needed_collection(const char* key);

/*
 * Tells what `path` names, following symbolic links.
 *
 * Returns 1 for a directory, 0 for a regular file, and -1 when `path` is
 * null or empty, its status cannot be read, or it names anything else
 * (device, pipe, socket).
 *
 * Thread-safe.
 * Stack: needs 16 KiB (measured: 1.8 KiB).
 * Cost: one status reading (about 1.5 us).
 */
KORVANE_EXPORT int is_dir(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_UTILS_H */
