package com.korvane.utils;

import java.nio.charset.StandardCharsets;

/**
 * The bounded on-device store of diagnostic text logs, for Java clients.
 *
 * <p>Records are appended to per-module files below the log root "/data/plog"; the store is
 * kept within its size limits by the library as it writes. These are the six calls of
 * {@code libkorvane_utils.so}, with the results the native library gives.
 *
 * <p>Like {@code android.util.Log}, no method throws for bad input or a failed write: a
 * logging call must never take its caller down. Every problem is answered with a result
 * (-1, 0 or null), documented per method; only the VM's own errors (such as an
 * OutOfMemoryError) pass through. Texts are passed to the library as standard UTF-8:
 * characters outside the Basic Multilingual Plane become one four-byte sequence, and an
 * unpaired surrogate becomes U+FFFD. The library stores zero-terminated texts, so a text that
 * holds a NUL character (or a byte 0) is refused with -1 instead of being cut short.
 *
 * <p>Every method may be called from any thread at any time; the class keeps no state.
 */
public final class KorvaneUtils {
    static {
        System.loadLibrary("korvane_utils_jni");
    }

    private KorvaneUtils() {}

    /**
     * Appends (or, in truncate mode, rewrites) one record in the module directory
     * "/data/plog/{@code module}".
     *
     * <p>A record is: with {@code withHeader}, the header block of CR LF, the local date and
     * time (YYYY-MM-DD HH:MM:SS), CR LF, the product version (or "unknown"), CR LF; then the
     * text, cut to the file-size limit; then CR LF. The whole record is written at once, so
     * records of concurrent writers never interleave.
     *
     * @param module the module directory: required, not empty, not "." or "..", no "/"
     * @param fileName file-name prefix, no "/"; null or "" for none. Files are named
     *     {@code <fileName>_YYYY-MM-DD_HHMMSS.txt} (or {@code YYYY-MM-DD_HHMMSS.txt})
     * @param content the record text: required, not empty
     * @param append true appends to today's latest file of the prefix while the text fits
     *     the file-size limit; false starts (or empties) the file named by the current second
     * @param withHeader true writes the header block
     * @return the number of text bytes written (0 up to the file-size limit; the header block
     *     and the closing CR LF are not counted; after a failed write, the bytes stored before
     *     it), or -1 when an argument is invalid or holds a NUL character, "/data" has 100 MB
     *     or less free, the directories cannot be prepared, the record-file path does not fit
     *     256 bytes, or the record file cannot be opened as a regular file
     */
    public static int writeFile(String module, String fileName, String content, boolean append,
            boolean withHeader) {
        return nativeWriteFile(Utf8.encode(module), Utf8.encode(fileName), Utf8.encode(content),
                append, withHeader);
    }

    /**
     * Like {@link #writeFile(String, String, String, boolean, boolean)}, with the record text
     * given as exact bytes, stored as they are (they need not be UTF-8).
     *
     * @return as for the text form; -1 also when {@code content} holds a byte 0
     */
    public static int writeFile(String module, String fileName, byte[] content, boolean append,
            boolean withHeader) {
        return nativeWriteFile(Utf8.encode(module), Utf8.encode(fileName), content, append,
                withHeader);
    }

    /**
     * Appends one record like {@link #writeFile(String, String, String, boolean, boolean)} in
     * append mode, after checking that {@code fileName} belongs to {@code module}: it must
     * contain {@code module} followed by "_" (for module "power": "power_battery" and
     * "my_power_x" belong, "powerbattery" does not).
     *
     * @return the result of writeFile, or -1 when an argument is null or holds a NUL
     *     character, {@code module} is longer than 126 bytes, or {@code fileName} does not
     *     belong to {@code module}
     */
    public static int writeData(String module, String fileName, String content,
            boolean withHeader) {
        return nativeWriteData(Utf8.encode(module), Utf8.encode(fileName), Utf8.encode(content),
                withHeader);
    }

    /**
     * Like {@link #writeData(String, String, String, boolean)}, with the record text given as
     * exact bytes.
     *
     * @return as for the text form; -1 also when {@code content} holds a byte 0
     */
    public static int writeData(String module, String fileName, byte[] content,
            boolean withHeader) {
        return nativeWriteData(Utf8.encode(module), Utf8.encode(fileName), content, withHeader);
    }

    /**
     * Runs the diagnostic commands one after another through the shell and stores, for each,
     * the record "cmd: &lt;command&gt;" followed by every line of its output as a record of its
     * own (append mode; lines longer than 1023 bytes become several records; empty lines are
     * dropped). Blocks the calling thread while the commands run.
     *
     * <p>A command containing "logcat" runs "logcat -v time -b system -b main -b events -t
     * 500"; one containing "top" (and not "logcat") runs "top -m 10 -t -n 3"; any other is run
     * as given, and is refused (not run, nothing stored, a message logged) when it is 128
     * bytes or longer, null, or holds a NUL character.
     *
     * @param cmds the commands, in the order they run
     * @param withHeader true writes the header block on the first command record only
     * @return 0, whatever the commands and the writes did (also for no commands), or -1 when
     *     {@code module}, {@code fileName} or {@code cmds} is null or holds a NUL character,
     *     {@code module} is longer than 126 bytes, or {@code fileName} does not belong to
     *     {@code module} (see {@link #writeData(String, String, String, boolean)})
     */
    public static int writeCmd(String module, String fileName, String[] cmds,
            boolean withHeader) {
        byte[][] encoded = null;
        if (cmds != null) {
            encoded = new byte[cmds.length][];
            for (int i = 0; i < cmds.length; i++) {
                encoded[i] = Utf8.encode(cmds[i]);
            }
        }
        return nativeWriteCmd(Utf8.encode(module), Utf8.encode(fileName), encoded, withHeader);
    }

    /**
     * Looks up the value of {@code key} in the event-ID settings file: the text of the last
     * element that carries {@code key} as the value of one of its attributes (for a
     * shared-preferences file, {@code <string name="key">text</string>}), at most 256 bytes.
     * The system-wide file "/data/hmxcore/event_id_info.xml" is read instead of {@code path}
     * whenever it is readable.
     *
     * @return the value, decoded from UTF-8 (a byte sequence that is not UTF-8 becomes
     *     U+FFFD); empty when no element carries the key; null when {@code key} or
     *     {@code path} is null or holds a NUL character, {@code key} is 256 bytes or longer,
     *     the file cannot be opened as a regular file, or the XML is not well formed
     */
    public static String parseXml(String path, String key) {
        byte[] value = nativeParseXml(Utf8.encode(path), Utf8.encode(key));
        return value == null ? null : new String(value, StandardCharsets.UTF_8);
    }

    /**
     * Tells whether collection is switched on for {@code key} in the settings app's file
     * "/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml" (or the system-wide
     * file, see {@link #parseXml}).
     *
     * @return 1 when the value read as a decimal integer (leading white space, an optional
     *     sign, digits) is non-zero; 0 when it is zero, which includes a missing key and a text
     *     without leading digits; -1 when {@link #parseXml} gives null
     */
    public static int neededCollection(String key) {
        return nativeNeededCollection(Utf8.encode(key));
    }

    /**
     * Tells what {@code path} names, following symbolic links.
     *
     * @return 1 for a directory, 0 for a regular file, and -1 when {@code path} is null, empty
     *     or holds a NUL character, its status cannot be read, or it names anything else
     *     (device, pipe, socket)
     */
    public static int isDir(String path) {
        return nativeIsDir(Utf8.encode(path));
    }

    // The natives take and give bytes, never JNI strings (see Utf8).
    private static native int nativeWriteFile(byte[] module, byte[] fileName, byte[] content,
            boolean append, boolean withHeader);

    private static native int nativeWriteData(byte[] module, byte[] fileName, byte[] content,
            boolean withHeader);

    private static native int nativeWriteCmd(byte[] module, byte[] fileName, byte[][] cmds,
            boolean withHeader);

    private static native byte[] nativeParseXml(byte[] path, byte[] key);

    private static native int nativeNeededCollection(byte[] key);

    private static native int nativeIsDir(byte[] path);
}
