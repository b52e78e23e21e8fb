#pragma once

// Held around every save and tally of the windows. A lock another user holds
// on the register is waited for (up to 5 s on either engine); meanwhile the
// clerk sees a busy cursor from the first moment, the windows keep painting,
// and what is clicked or typed during the wait is dropped rather than kept
// to run once the wait is over (a click on 登帐 made while a save waits must
// not tally anything afterwards).
//
// Guards nest; the outermost one sets the cursor and drops input, also the
// input still waiting to be handled when it ends. Messages
// are shown after the guard has gone, never inside it: a message box opened
// by mistake while a guard lives still takes its own clicks.
class BusyGuard {
public:
    BusyGuard();
    ~BusyGuard();
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    static bool active();

    // The connection's wait hook (installed by the main window): while a
    // guard lives, handles what is waiting — paints, and input, which the
    // guard drops. Without a guard it does nothing, so no click can run in
    // the middle of a statement.
    static void whileWaiting();
};
