package com.korvane.utils;

import java.nio.charset.StandardCharsets;
import javax.annotation.Nonnull;
import javax.annotation.Nullable;

/**
 * The bounded on-device store of diagnostic text logs, for Java clients.
 *
 * <p>Records are appended to per-module files below the log root "/data/plog"; the store is
 * kept within its size limits by the library as it writes. These are the six calls of
 * {@code libkorvane_utils.so}, with the results the native library gives.
 *
 * <p>Like {@code android.util.Log}, no method throws for bad input, a failed write or a
 * missing native library: a logging call must never take its caller down. Every problem is
 * answered with a result (-1, 0 or null), documented per method; only the VM's own errors
 * (such as an OutOfMemoryError) pass through. Texts are passed to the library as standard
 * UTF-8: characters outside the Basic Multilingual Plane become one four-byte sequence, and
 * an unpaired surrogate becomes U+FFFD. The library stores zero-terminated texts, so a text
 * that holds a NUL character (or a byte 0) is refused with -1 instead of being cut short.
 *
 * <p>The class loads its JNI library {@code libkorvane_utils_jni.so} when it is first used.
 * When that fails (the library is missing, this copy of the class lives in a second class
 * loader of a process whose first copy already holds the library, or this copy was relocated
 * to another package by a shading tool, whose natives the JNI library does not register),
 * the failure is reported
 * once, through {@code java.util.logging} (the platform log on a device, standard error on a
 * host), and every method then gives its refusal: -1, and null from {@link #parseXml}.
 * {@link #isAvailable()} tells which is the case.
 *
 * <p>A record text is cut to the file-size limit at that byte, which may fall inside a UTF-8
 * sequence. A text that holds CR LF is stored as it is; since a record ends with CR LF, a
 * reader of the store (such as plog) sees it as two records.
 *
 * <p>Every method may be called from any thread at any time; the class keeps no state beyond
 * whether its JNI library loaded. The calls are not async-signal-safe (they allocate, open
 * files and format local time): never call them from a signal handler's native code. The
 * writes need 32 KiB of the calling thread's stack, the lookups ({@link #parseXml},
 * {@link #neededCollection}) and {@link #isDir} 16 KiB: mind it when a thread is made with a
 * small stack size. The settings lookup may print messages on the process's standard output
 * (not on the platform log): an over-long key, and the XML reader's error for a settings file
 * that is not well formed.
 */
public final class KorvaneUtils {
    private static final String JNI_LIBRARY = "korvane_utils_jni";

    private KorvaneUtils() {}

    /**
     * Loads the JNI library at the first call, not when the class is initialised: its
     * JNI_OnLoad looks the class of the binding's own name up, which initialises it, and
     * within a relocated copy's load that class must not yet judge its own natives.
     */
    private static final class Jni {
        static final boolean AVAILABLE = loadJniLibrary();
    }

    private static boolean loadJniLibrary() {
        try {
            System.loadLibrary(JNI_LIBRARY);
        } catch (UnsatisfiedLinkError | SecurityException e) {
            Report.jniLibraryNotLoaded(JNI_LIBRARY, e);
            return false;
        }
        // The JNI library registers its natives on the class of the binding's own name. A
        // copy of the class under another name (renamed by a shading tool) that loaded it
        // beside the original has no natives of its own: one harmless call tells.
        try {
            nativeIsDir(null);
            return true;
        } catch (UnsatisfiedLinkError e) {
            Report.jniLibraryNotLoaded(JNI_LIBRARY, e);
            return false;
        }
    }

    /**
     * Tells whether the JNI library is loaded, so that the other methods reach the native
     * library. When it is not, the reason was reported once, and every method gives its
     * refusal.
     *
     * @return true when the calls reach the native library; false when its JNI library could
     *     not be loaded
     */
    public static boolean isAvailable() {
        return Jni.AVAILABLE;
    }

    /**
     * Appends (or, in truncate mode, rewrites) one record in the module directory
     * "/data/plog/{@code module}".
     *
     * <p>A record is: with {@code withHeader}, the header block of CR LF, the local date and
     * time (YYYY-MM-DD HH:MM:SS), CR LF, the product version (or "unknown"), CR LF; then the
     * text, cut to the file-size limit at that byte; then CR LF. The whole record is written
     * at once, so records of concurrent writers never interleave.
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
     *     256 bytes, the record file cannot be opened as a regular file, or the JNI library
     *     is not loaded
     */
    public static int writeFile(@Nonnull String module, @Nullable String fileName,
            @Nonnull String content, boolean append, boolean withHeader) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
        return nativeWriteFile(Utf8.encode(module), Utf8.encode(fileName), Utf8.encode(content),
                append, withHeader);
    }

    /**
     * Like {@link #writeFile(String, String, String, boolean, boolean)}, with the record text
     * given as exact bytes, stored as they are (they need not be UTF-8).
     *
     * @param module as for {@link #writeFile(String, String, String, boolean, boolean)}
     * @param fileName as for {@link #writeFile(String, String, String, boolean, boolean)}
     * @param content the record text as bytes: required, not empty, no byte 0
     * @param append as for {@link #writeFile(String, String, String, boolean, boolean)}
     * @param withHeader as for {@link #writeFile(String, String, String, boolean, boolean)}
     * @return as for the text form; -1 also when {@code content} holds a byte 0
     */
    public static int writeFileBytes(@Nonnull String module, @Nullable String fileName,
            @Nonnull byte[] content, boolean append, boolean withHeader) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
        return nativeWriteFile(Utf8.encode(module), Utf8.encode(fileName), content, append,
                withHeader);
    }

    /**
     * Appends one record like {@link #writeFile(String, String, String, boolean, boolean)} in
     * append mode, after checking that {@code fileName} belongs to {@code module}: it must
     * contain {@code module} followed by "_" (for module "power": "power_battery" and
     * "my_power_x" belong, "powerbattery" does not).
     *
     * @param module the module directory, as for writeFile
     * @param fileName the file-name prefix, which must belong to {@code module}
     * @param content the record text: required, not empty
     * @param withHeader true writes the header block
     * @return the result of writeFile, or -1 when an argument is null or holds a NUL
     *     character, {@code module} is longer than 126 bytes, {@code fileName} does not
     *     belong to {@code module}, or the JNI library is not loaded
     */
    public static int writeData(@Nonnull String module, @Nonnull String fileName,
            @Nonnull String content, boolean withHeader) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
        return nativeWriteData(Utf8.encode(module), Utf8.encode(fileName), Utf8.encode(content),
                withHeader);
    }

    /**
     * Like {@link #writeData(String, String, String, boolean)}, with the record text given as
     * exact bytes, stored as they are.
     *
     * @param module as for {@link #writeData(String, String, String, boolean)}
     * @param fileName as for {@link #writeData(String, String, String, boolean)}
     * @param content the record text as bytes: required, not empty, no byte 0
     * @param withHeader true writes the header block
     * @return as for the text form; -1 also when {@code content} holds a byte 0
     */
    public static int writeDataBytes(@Nonnull String module, @Nonnull String fileName,
            @Nonnull byte[] content, boolean withHeader) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
        return nativeWriteData(Utf8.encode(module), Utf8.encode(fileName), content, withHeader);
    }

    /**
     * Runs the diagnostic commands one after another through the shell and stores, for each,
     * the record "cmd: &lt;command&gt;" followed by every line of its output as a record of its
     * own (append mode; lines longer than 1023 bytes become several records; empty lines are
     * dropped). Blocks the calling thread while the commands run.
     *
     * <p>Forks the calling process, the whole VM: for each command run, the library forks
     * (the child execs "/system/bin/sh -c &lt;command&gt;" at once) and waits for that child,
     * and no other. The shell inherits no descriptor of the library.
     *
     * <p>A command containing "logcat" runs "logcat -v time -b system -b main -b events -t
     * 500"; one containing "top" (and not "logcat") runs "top -m 10 -t -n 3"; any other is run
     * as given, and is skipped (not run, nothing stored, a message logged) when it is 128
     * bytes or longer; a null command is skipped. A command that holds a NUL character
     * refuses the whole call before any command runs (cut at the NUL, it would run another
     * command), and the refusal is reported naming the command by its index ("cmds[1]").
     *
     * @param module the module directory, as for writeData
     * @param fileName the file-name prefix, which must belong to {@code module}
     * @param cmds the commands, in the order they run; a null element is skipped
     * @param withHeader true writes the header block on the first command record only
     * @return 0, whatever the commands and the writes did (also for no commands), or -1 when
     *     {@code module}, {@code fileName} or {@code cmds} is null, an argument or a command
     *     holds a NUL character, {@code module} is longer than 126 bytes, {@code fileName}
     *     does not belong to {@code module} (see
     *     {@link #writeData(String, String, String, boolean)}), or the JNI library is not
     *     loaded
     */
    public static int writeCmd(@Nonnull String module, @Nonnull String fileName,
            @Nonnull String[] cmds, boolean withHeader) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
        byte[][] encoded = null;
        if (cmds != null) {
            encoded = new byte[cmds.length][];
            for (int i = 0; i < cmds.length; i++) {
                encoded[i] = Utf8.encode(cmds[i]);
                if (encoded[i] != null && Utf8.holdsZero(encoded[i])) {
                    Report.commandRefused(i);
                    return -1;
                }
            }
        }
        return nativeWriteCmd(Utf8.encode(module), Utf8.encode(fileName), encoded, withHeader);
    }

    /**
     * Looks up the value of {@code key} in the event-ID settings file. A setting is an
     * element that carries {@code key} as the value of one of its attributes (for a
     * shared-preferences file, {@code <string name="key">text</string>}); its value is the
     * first piece of character data after that element's start tag, at most 256 bytes, and
     * the last such element in the document wins. That piece is the element's text up to
     * its first line break or entity reference ("1&amp;amp;2" gives "1"); for an element
     * with no text of its own (an empty element) it is the next character data after it,
     * wherever that is (in a file of one entry per line, the line break). The system-wide
     * file "/data/hmxcore/event_id_info.xml" is read instead of {@code path} whenever it is
     * readable.
     *
     * <p>An over-long key and a file that is not well formed are reported on the process's
     * standard output, not on the platform log.
     *
     * @param path the settings file to read when the system-wide file is not readable
     * @param key the key: the attribute value that marks the setting
     * @return the value, decoded from UTF-8 (a byte sequence that is not UTF-8, such as a
     *     value cut at 256 bytes inside a character, becomes U+FFFD); "" when no element
     *     carries the key; null when {@code key} or {@code path} is null or holds a NUL
     *     character, {@code key} is 256 bytes or longer, the file cannot be opened as a
     *     regular file, the XML is not well formed, or the JNI library is not loaded
     */
    @Nullable
    public static String parseXml(@Nonnull String path, @Nonnull String key) {
        if (!Jni.AVAILABLE) {
            return null;
        }
        byte[] value = nativeParseXml(Utf8.encode(path), Utf8.encode(key));
        return value == null ? null : new String(value, StandardCharsets.UTF_8);
    }

    /**
     * Tells whether collection is switched on for {@code key} in the settings app's file
     * "/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml" (or the system-wide
     * file, see {@link #parseXml}).
     *
     * @param key the event ID (or any other key) to look up
     * @return 1 when the value read as a decimal integer (leading white space, an optional
     *     sign, digits) is non-zero; 0 when it is zero, which includes a missing key and a text
     *     without leading digits; -1 when {@link #parseXml} gives null
     */
    public static int neededCollection(@Nonnull String key) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
        return nativeNeededCollection(Utf8.encode(key));
    }

    /**
     * Tells what {@code path} names, following symbolic links.
     *
     * @param path the path to look at
     * @return 1 for a directory, 0 for a regular file, and -1 when {@code path} is null, empty
     *     or holds a NUL character, its status cannot be read, it names anything else
     *     (device, pipe, socket), or the JNI library is not loaded
     */
    public static int isDir(@Nonnull String path) {
        if (!Jni.AVAILABLE) {
            return -1;
        }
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
