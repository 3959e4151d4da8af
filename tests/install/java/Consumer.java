// A program of a Java user: built and run against the installed tree only.
import com.korvane.utils.KorvaneUtils;

public class Consumer {
    public static void main(String[] args) {
        // Queries without side effects on the real store.
        boolean available = KorvaneUtils.isAvailable();
        int rootKind = KorvaneUtils.isDir("/");
        int foreign = KorvaneUtils.writeData("power", "battery", "text", false);  // no module tag
        if (!available || rootKind != 1 || foreign != -1) {
            System.err.println("java consumer: unexpected results " + available + " " + rootKind
                    + " " + foreign);
            System.exit(1);
        }
        System.out.println("java consumer: ok");
    }
}
