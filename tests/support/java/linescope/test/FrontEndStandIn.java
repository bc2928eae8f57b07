// A stand-in for an instrument's Java front end: one Swing frame whose title comes from the
// vi="Label:1" argument the real front end is started with. Tests use it to launch a front end,
// find its window by title and bring up, activate or close it.
//
// Reuse from another test folder's CMakeLists.txt:
//   add_dependencies(your_test linescope_front_end_stand_in)
//   target_compile_definitions(your_test PRIVATE
//     LINESCOPE_STAND_IN_CLASSES="${LINESCOPE_STAND_IN_CLASSES}")
// (the target and variable come from tests/support/java/CMakeLists.txt, which the platform
// integration tests add). Then start:
//   java -cp <LINESCOPE_STAND_IN_CLASSES> linescope.test.FrontEndStandIn vi="Label:1" [options]
// Its window's class is "linescope-test-FrontEndStandIn".
//
// Options:
//   --hidden            the window exists but is not shown (as a front end that hid itself)
//   --show-after-ms=N   a hidden window shows itself after N milliseconds
//   --exit-on-close     closing the window ends the program (else the window just goes away)
// It writes "shown <title>" and "closed <title>" to its standard output as it goes.
package linescope.test;

import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.SwingUtilities;
import javax.swing.Timer;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;

public final class FrontEndStandIn {
    private FrontEndStandIn() {}

    public static void main(String[] args) {
        String title = "Front end";
        boolean hidden = false;
        int showAfterMs = -1;
        boolean exitOnClose = false;
        for (String arg : args) {
            if (arg.startsWith("vi=")) {
                // The quotes arrive when no shell removed them.
                title = arg.substring(3).replaceAll("^\"|\"$", "");
            } else if (arg.equals("--hidden")) {
                hidden = true;
            } else if (arg.startsWith("--show-after-ms=")) {
                showAfterMs = Integer.parseInt(arg.substring("--show-after-ms=".length()));
            } else if (arg.equals("--exit-on-close")) {
                exitOnClose = true;
            }
        }
        final String frameTitle = title;
        final boolean startHidden = hidden;
        final int showDelay = showAfterMs;
        final boolean exits = exitOnClose;
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame(frameTitle);
            frame.setDefaultCloseOperation(exits ? JFrame.EXIT_ON_CLOSE : JFrame.DISPOSE_ON_CLOSE);
            frame.add(new JLabel("  " + frameTitle + "  "));
            frame.setSize(320, 120);
            frame.addWindowListener(new WindowAdapter() {
                @Override
                public void windowClosing(WindowEvent e) {
                    System.out.println("closed " + frameTitle);
                    System.out.flush();
                }
            });
            if (startHidden) {
                // Gives the frame its desktop window without showing it.
                frame.addNotify();
            } else {
                show(frame);
            }
            if (showDelay >= 0) {
                Timer timer = new Timer(showDelay, e -> show(frame));
                timer.setRepeats(false);
                timer.start();
            }
        });
    }

    private static void show(JFrame frame) {
        frame.setVisible(true);
        System.out.println("shown " + frame.getTitle());
        System.out.flush();
    }
}
