package com.korvane.utils;

import java.util.Locale;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The binding's own messages, through {@code java.util.logging}: on a device the runtime
 * hands them to the platform log (tag "KorvaneUtils"), on a host they go to standard error.
 */
final class Report {
    private static final Logger LOGGER = Logger.getLogger(KorvaneUtils.class.getName());

    private Report() {}

    /** Once per copy of the class: its JNI library did not load, so every call is refused. */
    static void jniLibraryNotLoaded(String library, Throwable cause) {
        String message = String.valueOf(cause.getMessage());
        // HotSpot says "already loaded in another classloader", ART "already opened by
        // ClassLoader": this copy of the class is a second one in the process.
        boolean secondCopy = message.contains("another classloader")
                || message.contains("already opened by ClassLoader");
        // JNI_OnLoad answers JNI_ERR when the class of the binding's own name is not found
        // (HotSpot: "unsupported JNI version 0xffffffff", ART: "JNI_ERR returned"), and a
        // native of a copy under another name is not registered at all.
        boolean relocated = message.toLowerCase(Locale.ROOT).contains("0xffffffff")
                || message.contains("JNI_ERR")
                || message.contains("nativeIsDir");
        LOGGER.log(Level.SEVERE, "the JNI library " + library + " cannot be loaded ("
                + message + ")"
                + (secondCopy
                        ? ": this is a second copy of " + KorvaneUtils.class.getName()
                                + " in another class loader; link the class into the process"
                                + " once"
                        : "")
                + (relocated && !secondCopy
                        ? ": its natives are registered for the binding's own class name only,"
                                + " and this copy is " + KorvaneUtils.class.getName()
                                + " (relocated by a shading tool?); keep the binding's package"
                        : "")
                + "; every call of this copy is refused (-1, parseXml: null)");
    }

    /** A command of writeCmd that holds a NUL character: the call runs no command. */
    static void commandRefused(int index) {
        LOGGER.log(Level.WARNING, "writeCmd refused: cmds[" + index + "] holds a NUL character;"
                + " no command was run");
    }
}
