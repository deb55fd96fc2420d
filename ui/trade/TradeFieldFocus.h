#pragma once
// The keyboard given to a field of a trade view by the program (an answer that refuses a field, a form made ready),
// not by the user. Main thread only.

class QWidget;

// A field takes the keyboard only where the trader can see it: a view in a hidden panel (an answer come after F2
// hid it) or in a window that is not shown (the fast-order window closed) never takes it, as Qt would give it to a
// hidden field, and the keys typed next would go into a box, a password or an order the trader cannot see. True
// when the field took it.
bool kivFocusIfSeen(QWidget* field);
