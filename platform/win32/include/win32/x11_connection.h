// The platform's own connections to the X display (the windows here, the desktop in platform/dxgi).
//
// Xlib ends the whole process when a connection breaks (the server went away, or dropped this
// client): its default handler calls exit() while other threads still draw, and a write to the
// dead socket raises SIGPIPE. A connection opened here ends on its own instead: one line on
// stderr names the display, the owner's `lost` callback marks the connection unusable, and the
// process carries on to end in order (X11 offers no way to use that connection again).
#pragma once

struct _XDisplay;  // Xlib's Display

namespace win32 {

using X11ConnectionLost = void (*)(void* context);

// XOpenDisplay of DISPLAY after XInitThreads; null when there is no display. `lost` runs once, on
// the thread whose Xlib call found the connection broken and inside that call: it may only mark
// the connection unusable and wake waiters, never call Xlib or take a lock held around Xlib calls
// of another connection. Opening the first connection ignores SIGPIPE when nobody handles it.
_XDisplay* OpenX11Connection(X11ConnectionLost lost, void* context);
// Forgets the connection and closes it, unless it broke (closing a broken one would only fail).
void CloseX11Connection(_XDisplay* display);
// Whether a connection opened here has broken since the process started.
bool AnyX11ConnectionLost();

}  // namespace win32
